// PDF files drawn with cairo: report tables and invoice/bill documents (A4 pages).
#pragma once

#include <string>

#include "books/reports.h"
#include "corb/json.h"

namespace corb::server::render {

std::string reportPdf(const books::Table& table);

struct DocumentView {
  std::string title;  // "Invoice" or "Bill"
  Json document;      // with items
  Json company;
  Json contact;    // may be null
  Json itemNames;  // item id -> name
};
std::string documentPdf(const DocumentView& view);

}  // namespace corb::server::render
