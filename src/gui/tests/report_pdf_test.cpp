// The report printed to PDF by Qt: pages come out, pictures load relative to the report, and a
// missing report or an unwritable target is a plain failure.
#include "gui/report_pdf.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

class ReportPdfTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prints_the_report_with_its_picture() {
        QTemporaryDir dir;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(dir.filePath(QStringLiteral("a b.jpg"))));
        QFile html(dir.filePath(QStringLiteral("report.html")));
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Report</title></head><body>"
                   "<h1>Bericht \xc3\xbc</h1><img src=\"a%20b.jpg\" width=\"64\" height=\"48\"></body></html>");
        html.close();

        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(gui::save_report_as_pdf(html.fileName(), pdf));
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        QVERIFY(bytes.startsWith("%PDF"));
        QVERIFY(bytes.contains("/Subtype /Image"));  // the picture was found and embedded
    }

    void missing_report_or_unwritable_target_fails() {
        QTemporaryDir dir;
        QVERIFY(!gui::save_report_as_pdf(dir.filePath(QStringLiteral("none.html")), dir.filePath(QStringLiteral("x.pdf"))));
        QFile html(dir.filePath(QStringLiteral("r.html")));
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write("<p>x</p>");
        html.close();
        QVERIFY(!gui::save_report_as_pdf(html.fileName(), dir.filePath(QStringLiteral("no/such/folder/x.pdf"))));
    }
};

QTEST_MAIN(ReportPdfTest)
#include "report_pdf_test.moc"
