// Excel workbooks of report tables (libxlsxwriter).
#pragma once

#include <string>

#include "books/reports.h"
#include "corb/error.h"

namespace corb::server::render {

// Writes the workbook through a temporary file in `tmpDir` and returns its bytes.
Result<std::string> reportXlsx(const books::Table& table, const std::string& tmpDir);

}  // namespace corb::server::render
