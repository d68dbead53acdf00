/*
 * Converts a saved HTML report into an A4 PDF with 15 mm margins at 150 dpi, titled from the HTML
 * title. It returns false when the HTML can't be opened, and otherwise judges success by whether
 * the PDF file ended up non-empty.
 */
#include "gui/report_pdf.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

namespace gui {

bool save_report_as_pdf(const QString& html_path, const QString& pdf_path) {
    QFile file(html_path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QTextDocument document;
    // Relative picture links load from the report's own folder.
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(html_path).absolutePath() + QLatin1Char('/')));
    document.setHtml(QString::fromUtf8(file.readAll()));

    QPdfWriter writer(pdf_path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(150);
    writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    document.print(&writer);
    return QFileInfo(pdf_path).size() > 0;
}

}  // namespace gui
