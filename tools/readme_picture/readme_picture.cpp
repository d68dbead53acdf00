// readme_picture: puts two pictures side by side at one height and saves them as a small PNG
// (indexed colours), for the before/after pair in the README.
// Usage: readme_picture BEFORE AFTER OUT.png [HEIGHT]
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: readme_picture BEFORE AFTER OUT.png [HEIGHT]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);  // image format plugins; no display needed
    const int height = argc == 5 ? std::atoi(argv[4]) : 240;
    if (height < 16 || height > 2000) {
        std::fprintf(stderr, "readme_picture: height must be between 16 and 2000\n");
        return 2;
    }
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        const QImage image(QString::fromLocal8Bit(argv[1 + i]));
        if (image.isNull()) {
            std::fprintf(stderr, "readme_picture: cannot read %s\n", argv[1 + i]);
            return 1;
        }
        pictures[i] = image.scaledToHeight(height, Qt::SmoothTransformation);
    }
    constexpr int gap = 8;
    QImage pair(pictures[0].width() + gap + pictures[1].width(), height, QImage::Format_RGB32);
    pair.fill(Qt::white);
    {
        QPainter painter(&pair);
        painter.drawImage(0, 0, pictures[0]);
        painter.drawImage(pictures[0].width() + gap, 0, pictures[1]);
    }
    const QImage indexed = pair.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
    if (!indexed.save(QString::fromLocal8Bit(argv[3]), "PNG", 9)) {
        std::fprintf(stderr, "readme_picture: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
