#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>

// Renders a small monochrome SVG icon. The SVG text uses "%1" wherever the
// colour goes, so one drawing serves every theme.
QPixmap svgIconPixmap(const QByteArray &svgTemplate, int size, const QColor &color, qreal devicePixelRatio = 1.0);
