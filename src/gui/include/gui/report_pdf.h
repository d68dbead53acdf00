// The inspection report as a PDF, printed by Qt itself: no browser needed.
#pragma once

#include <QString>

namespace gui {

// Lays out the HTML report at html_path (its pictures resolved relative to its folder) on A4
// pages and writes them to pdf_path. False when the report cannot be read or the PDF written.
bool save_report_as_pdf(const QString& html_path, const QString& pdf_path);

}  // namespace gui
