// TeX math of an AI answer: parsed, laid out with the bundled math font in
// display and text style, and painted.

#include "shared/math/math_typesetter.h"

#include "fuzz_support.h"

#include <QFont>
#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startOffscreenApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString tex = QString::fromUtf8(fuzzBytes(data, size));
    QFont font;
    font.setPixelSize(16);
    static QImage canvas(96, 48, QImage::Format_ARGB32_Premultiplied);
    for (const bool display : {false, true}) {
        const MathTypesetter::Result result = MathTypesetter::typeset(tex, display, font, Qt::black);
        if (!result.ok())
            continue;
        QPainter painter(&canvas);
        result.formula->paint(&painter, QPointF(0, 0));
    }
    return 0;
}
