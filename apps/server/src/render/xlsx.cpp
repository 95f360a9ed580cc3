/*
 * Turns a report table into the bytes of a one-sheet Excel workbook. The library writes to a file,
 * so the workbook is built under a fresh name in the given directory, closed, read back and
 * removed.
 */
#include "render/xlsx.h"

#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "books/money.h"
#include "corb/ids.h"

namespace corb::server::render {

Result<std::string> reportXlsx(const books::Table& t, const std::string& tmpDir) {
  std::string path = tmpDir + "/report-" + ids::New() + ".xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return fail("cannot create the workbook");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Report");
  lxw_format* title = workbook_add_format(wb);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  int digits = money::minorDigits(t.currency);
  // Two minor digits give "#,##0.00", none gives "#,##0".
  std::string numFmt = digits == 0 ? "#,##0" : "#,##0." + std::string(size_t(digits), '0');
  lxw_format* num = workbook_add_format(wb);
  format_set_num_format(num, numFmt.c_str());
  lxw_format* numBold = workbook_add_format(wb);
  format_set_num_format(numBold, numFmt.c_str());
  format_set_bold(numBold);
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  format_set_bottom(head, LXW_BORDER_THIN);

  worksheet_write_string(ws, 0, 0, t.title.c_str(), title);
  worksheet_write_string(ws, 1, 0, t.subtitle.c_str(), nullptr);
  for (size_t c = 0; c < t.columns.size(); ++c) {
    worksheet_write_string(ws, 3, lxw_col_t(c), t.columns[c].c_str(), head);
    worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), t.numeric[c] ? 16 : (c == 0 ? 36 : 24),
                         nullptr);
  }
  // Rows count from 0: title, subtitle, an empty row, column heads, then the data from row 4.
  lxw_row_t row = 4;
  for (const auto& r : t.rows) {
    for (size_t c = 0; c < r.cells.size(); ++c) {
      const auto& cell = r.cells[c];
      if (cell.isAmount) {
        // Amounts are stored as numbers in major units, so they can be summed in the sheet; the
        // format only sets how they look.
        worksheet_write_number(ws, row, lxw_col_t(c), money::major(cell.amount, t.currency),
                               r.bold ? numBold : num);
      } else if (!cell.text.empty()) {
        worksheet_write_string(ws, row, lxw_col_t(c), cell.text.c_str(), r.bold ? bold : nullptr);
      }
    }
    ++row;
  }
  // Closing writes the file and frees the workbook with its sheet and formats, even on an error,
  // so none of them may be used afterwards.
  lxw_error err = workbook_close(wb);
  std::error_code ec;
  if (err != LXW_NO_ERROR) {
    // The error code overload keeps a failed removal from throwing and hiding the write error.
    std::filesystem::remove(path, ec);
    return fail(std::string("writing the workbook: ") + lxw_strerror(err));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path, ec);
  return ss.str();
}

}  // namespace corb::server::render
