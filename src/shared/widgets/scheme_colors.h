#pragma once

#include <QColor>

class QPalette;
class QWidget;

// The colour roles the shared widgets paint with, read from the widget's
// palette. A window's theme sets that palette (primary = Highlight, surface =
// Window, on-surface = WindowText, …); the container, inverse and outline
// roles that QPalette lacks are blended from those so that they follow the
// theme in light and dark alike.
struct SchemeColors
{
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;

    static SchemeColors fromPalette(const QPalette &palette);
    static SchemeColors of(const QWidget *widget);

    // a at weight (1 - t) and b at weight t.
    static QColor mix(const QColor &a, const QColor &b, qreal t);
    static QColor withOpacity(QColor color, qreal opacity);
    // WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrastRatio(const QColor &a, const QColor &b);

    bool operator==(const SchemeColors &) const = default;
};
