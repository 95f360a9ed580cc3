#include "render/pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "books/money.h"

namespace corb::server::render {
namespace {

constexpr double kWidth = 595.0;  // A4 portrait in points
constexpr double kHeight = 842.0;
constexpr double kMargin = 42.0;
constexpr double kFooter = 18.0;  // room kept at the bottom of report pages for "Page i of n"

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A page writer: keeps the cursor, starts new pages, draws aligned text.
class Pages {
 public:
  Pages(const std::string& title, double width = kWidth, double height = kHeight)
      : width_(width), height_(height) {
    surface_ = cairo_pdf_surface_create_for_stream(append, &out_, width_, height_);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Corbellane server");
    cr_ = cairo_create(surface_);
    y_ = kMargin;
  }
  ~Pages() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  std::string finish() {
    if (onPageEnd) onPageEnd();
    cairo_show_page(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return std::move(out_);
  }
  void font(double size, bool bold) {
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }
  double width(const std::string& s) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr_, s.c_str(), &ext);
    return ext.x_advance;
  }
  // The text broken into lines no wider than `maxWidth`: at spaces where it can, else between
  // characters, so that nothing is ever left out.
  std::vector<std::string> wrap(const std::string& s, double maxWidth) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < s.size()) {
      size_t next = s.find(' ', i);
      if (next == std::string::npos) next = s.size();
      std::string word = s.substr(i, next - i);
      std::string tried = line.empty() ? word : line + " " + word;
      if (width(tried) <= maxWidth) {
        line = tried;
      } else {
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // A word wider than the cell is split between characters (never inside one).
        for (size_t k = 0; k < word.size();) {
          size_t len = 1;
          while (k + len < word.size() &&
                 (static_cast<unsigned char>(word[k + len]) & 0xC0) == 0x80) {
            ++len;
          }
          std::string ch = word.substr(k, len);
          if (!line.empty() && width(line + ch) > maxWidth) {
            lines.push_back(line);
            line.clear();
          }
          line += ch;
          k += len;
        }
      }
      i = next + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
  }
  void text(double x, const std::string& s) {
    cairo_move_to(cr_, x, y_);
    cairo_show_text(cr_, s.c_str());
  }
  void textAt(double x, double y, const std::string& s) {
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, s.c_str());
  }
  void right(double xRight, const std::string& s) { text(xRight - width(s), s); }
  void rule(double thickness = 0.5) {
    cairo_set_line_width(cr_, thickness);
    cairo_move_to(cr_, kMargin, y_);
    cairo_line_to(cr_, width_ - kMargin, y_);
    cairo_stroke(cr_);
  }
  void gray(double g) { cairo_set_source_rgb(cr_, g, g, g); }
  // Moves down; starts a new page when the next line would not fit. Returns true on a new page.
  bool down(double dy) {
    y_ += dy;
    if (y_ > bottom()) {
      newPage();
      y_ = kMargin + dy;
      return true;
    }
    return false;
  }
  // Starts a new page unless `dy` more still fits on this one. Returns true on a new page.
  bool room(double dy) {
    if (y_ + dy <= bottom()) return false;
    newPage();
    y_ = kMargin;
    return true;
  }
  double y() const { return y_; }
  double pageWidth() const { return width_; }
  double pageHeight() const { return height_; }
  int page() const { return page_; }

  double reservedBottom = 0;  // kept free at the foot of every page
  std::function<void()> onPageEnd;

 private:
  double bottom() const { return height_ - kMargin - reservedBottom; }
  void newPage() {
    if (onPageEnd) onPageEnd();
    cairo_show_page(cr_);
    ++page_;
  }
  double width_, height_;
  std::string out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  double y_;
  int page_ = 1;
};

std::string plainAmount(int64_t amount, const std::string& currency) {
  std::string full = money::format(amount, currency);
  // "UGX 1,000" -> "1,000" (the currency stands in the heading).
  auto space = full.find(' ');
  std::string number = space == std::string::npos ? full : full.substr(space + 1);
  return amount < 0 ? "-" + number : number;
}

}  // namespace

namespace {

// Draws a report table; `pageCount` is printed in the footers ("Page 2 of 5"), and the answer
// tells how many pages were drawn, so a first run with a guess gives the count for the second.
std::string drawReport(const books::Table& t, int pageCount, int& pagesDrawn) {
  // Wide tables (agings, the general ledger) go on landscape pages so names and descriptions
  // rarely need a second line.
  bool landscape = t.columns.size() > 4;
  Pages p(t.title + (t.subtitle.empty() ? "" : " · " + t.subtitle), landscape ? kHeight : kWidth,
          landscape ? kWidth : kHeight);
  p.reservedBottom = kFooter;
  p.onPageEnd = [&] {
    p.font(7.5, false);
    p.gray(0.4);
    std::string label =
        "Page " + std::to_string(p.page()) + " of " + std::to_string(std::max(pageCount, 1));
    p.textAt(p.pageWidth() - kMargin - p.width(label), p.pageHeight() - kMargin + 4, label);
    p.textAt(kMargin, p.pageHeight() - kMargin + 4, t.title);
    p.gray(0);
  };
  p.down(0);
  p.font(16, true);
  p.text(kMargin, t.title);
  p.down(18);
  p.font(9, false);
  p.gray(0.35);
  for (const auto& line : p.wrap(t.subtitle, p.pageWidth() - 2 * kMargin)) {
    p.text(kMargin, line);
    p.down(12);
  }
  p.gray(0);
  p.down(10);

  // Column geometry: dates, codes and references are narrow, amounts get up to 80pt, and the
  // remaining text columns share what is left.
  size_t n = t.columns.size();
  double available = p.pageWidth() - 2 * kMargin;
  std::vector<double> widths(n, 0);
  double fixed = 0;
  size_t flexible = 0;
  for (size_t c = 0; c < n; ++c) {
    const std::string& name = t.columns[c];
    if (t.numeric[c]) {
      widths[c] = 80;
    } else if (name == "Date" || name == "Code") {
      widths[c] = 64;
    } else if (name == "Reference") {
      widths[c] = 72;
    } else {
      ++flexible;
      continue;
    }
    fixed += widths[c];
  }
  double rest = available - fixed;
  double minText = 120.0 * double(flexible);
  if (rest < minText) {
    // Amount columns give up room first.
    double shrink = (minText - rest);
    size_t amountCols = static_cast<size_t>(std::count(t.numeric.begin(), t.numeric.end(), true));
    double each = amountCols ? std::min(20.0, shrink / double(amountCols)) : 0;
    for (size_t c = 0; c < n; ++c) {
      if (t.numeric[c]) widths[c] -= each;
    }
    rest += each * double(amountCols);
  }
  for (size_t c = 0; c < n; ++c) {
    if (widths[c] == 0) widths[c] = rest / double(std::max<size_t>(1, flexible));
  }
  std::vector<double> left(n), right(n);
  double x = kMargin;
  for (size_t c = 0; c < n; ++c) {
    left[c] = x;
    right[c] = x + widths[c] - 4;
    x += widths[c];
  }
  constexpr double kLine = 11.0;
  auto header = [&] {
    p.font(7.5, true);
    for (size_t c = 0; c < n; ++c) {
      if (t.numeric[c]) {
        p.right(right[c], t.columns[c]);
      } else {
        p.text(left[c], t.columns[c]);
      }
    }
    p.down(5);
    p.rule();
    p.down(12);
  };
  header();
  for (const auto& row : t.rows) {
    p.font(8.5, row.bold);
    // Text cells wrap within their column; the row is as tall as its tallest cell.
    std::vector<std::vector<std::string>> lines(row.cells.size());
    size_t tallest = 1;
    for (size_t c = 0; c < row.cells.size() && c < n; ++c) {
      if (row.cells[c].isAmount) continue;
      const std::string& text = row.cells[c].text;
      // Leading spaces indent a line (sections of a statement); they are kept on the first line.
      size_t indent = text.find_first_not_of(' ');
      std::string lead = indent == std::string::npos ? "" : text.substr(0, indent);
      std::string body = indent == std::string::npos ? "" : text.substr(indent);
      lines[c] = p.wrap(body, right[c] - left[c] - p.width(lead));
      lines[c][0] = lead + lines[c][0];
      for (size_t k = 1; k < lines[c].size(); ++k) lines[c][k] = lead + lines[c][k];
      tallest = std::max(tallest, lines[c].size());
    }
    double height = kLine * double(tallest - 1);
    if (p.room(height)) {
      header();
      p.font(8.5, row.bold);
    }
    double top = p.y();
    for (size_t c = 0; c < row.cells.size() && c < n; ++c) {
      const auto& cell = row.cells[c];
      if (cell.isAmount) {
        p.right(right[c], plainAmount(cell.amount, t.currency));
        continue;
      }
      for (size_t k = 0; k < lines[c].size(); ++k) {
        p.textAt(left[c], top + kLine * double(k), lines[c][k]);
      }
    }
    p.down(height);
    if (p.down(13)) header();
  }
  p.down(10);
  p.font(7.5, false);
  p.gray(0.4);
  p.text(kMargin, "Amounts in " + t.currency + ". Computed from the posted journal.");
  pagesDrawn = p.page();
  return p.finish();
}

}  // namespace

std::string reportPdf(const books::Table& t) {
  // The first run counts the pages; the second prints the count in every footer.
  int pages = 0;
  (void)drawReport(t, 1, pages);
  int drawn = 0;
  return drawReport(t, pages, drawn);
}

std::string documentPdf(const DocumentView& v) {
  const Json& d = v.document;
  std::string currency = d.value("currency", std::string());
  auto amount = [&](const Json& m) {
    return m.is_object() ? money::format(m.value("amount", int64_t(0)), currency) : std::string();
  };
  Pages p(v.title + " " + d.value("number", std::string()));
  p.down(4);
  p.font(18, true);
  p.text(kMargin, v.company.value("name", std::string()));
  p.font(20, true);
  p.right(kWidth - kMargin, v.title);
  p.font(9, false);
  p.gray(0.35);
  for (const char* key : {"legal_name", "address", "phone", "email", "tax_id"}) {
    std::string s = v.company.value(key, std::string());
    if (s.empty()) continue;
    p.down(12);
    p.text(kMargin, std::string(std::string(key) == "tax_id" ? "TIN " : "") + s);
  }
  p.gray(0);
  p.down(28);
  p.font(9, true);
  p.text(kMargin, v.title == "Bill" ? "From" : "Bill to");
  p.text(330, "Number");
  p.font(9, false);
  p.right(kWidth - kMargin, d.value("number", std::string()));
  p.down(13);
  p.font(10, true);
  p.text(kMargin, v.contact.is_object() ? v.contact.value("name", std::string()) : "—");
  p.font(9, false);
  p.text(330, "Date");
  p.right(kWidth - kMargin, d.value("txn_date", std::string()));
  p.down(13);
  if (v.contact.is_object()) p.text(kMargin, v.contact.value("email", std::string()));
  p.text(330, "Due");
  p.right(kWidth - kMargin, d.value("due_date", std::string()));
  p.down(13);
  if (v.title == "Bill" && !d.value("supplier_ref", std::string()).empty()) {
    p.text(330, "Their reference");
    p.right(kWidth - kMargin, d.value("supplier_ref", std::string()));
    p.down(13);
  }
  p.text(330, "Status");
  p.right(kWidth - kMargin, d.value("status", std::string()));
  p.down(26);

  const double cQty = 330, cPrice = 430, cAmount = kWidth - kMargin;
  p.font(8.5, true);
  p.text(kMargin, "Description");
  p.right(cQty, "Qty");
  p.right(cPrice, "Unit price");
  p.right(cAmount, "Amount");
  p.down(5);
  p.rule();
  p.down(13);
  p.font(8.5, false);
  for (const auto& line : d.value("items", Json::array())) {
    std::string desc = line.value("description", std::string());
    std::string itemId =
        line.value("item_id", Json()).is_string() ? line["item_id"].get<std::string>() : "";
    if (desc.empty() && v.itemNames.contains(itemId)) desc = v.itemNames[itemId].get<std::string>();
    int64_t qty = line.value("quantity", int64_t(0));
    int64_t price = line.value("unit_price", Json::object()).value("amount", int64_t(0));
    p.right(cQty, std::to_string(qty));
    p.right(cPrice, money::format(price, currency));
    money::Wide lineAmount = static_cast<money::Wide>(price) * qty;
    p.right(cAmount, money::format(static_cast<int64_t>(lineAmount), currency));
    // A long description takes more lines rather than being cut.
    auto descLines = p.wrap(desc, cQty - kMargin - 40);
    for (size_t k = 0; k < descLines.size(); ++k) {
      if (k > 0) p.down(11);
      p.text(kMargin, descLines[k]);
    }
    p.down(14);
  }
  p.rule();
  p.down(16);
  auto totalLine = [&](const char* label, const Json& m, bool bold) {
    p.font(9, bold);
    p.text(cPrice - 80, label);
    p.right(cAmount, amount(m));
    p.down(14);
  };
  totalLine("Subtotal", d.value("subtotal", Json()), false);
  totalLine("Tax", d.value("tax", Json()), false);
  totalLine("Total", d.value("total", Json()), true);
  if (d.value("status", std::string()) == "posted") {
    totalLine("Paid", d.value("paid", Json()), false);
    totalLine("Outstanding", d.value("outstanding", Json()), true);
  }
  std::string memo = d.value("memo", std::string());
  if (!memo.empty()) {
    p.down(12);
    p.font(8.5, false);
    p.gray(0.3);
    for (const auto& line : p.wrap(memo, kWidth - 2 * kMargin)) {
      p.text(kMargin, line);
      p.down(11);
    }
  }
  return p.finish();
}

}  // namespace corb::server::render
