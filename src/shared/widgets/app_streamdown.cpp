/*
 * Renders Markdown in a frameless, transparent, read-only browser and keeps the source string for
 * data().
 */
#include "shared/widgets/app_streamdown.h"

AppStreamdown::AppStreamdown(const QString &markdown, QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    // A clicked link still emits anchorClicked, but the browser does not navigate to it.
    setOpenLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    setData(markdown);
}

void AppStreamdown::setData(const QString &markdown)
{
    _markdown = markdown;
    setMarkdown(markdown);
}
