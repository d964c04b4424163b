/*
 * Connects rendered markdown to the window and the desktop around it. A clicked anchor arrives at
 * tapLink(), which hands it to the screen's callback or to handleLinkTap(), where
 * LinkableText::actionForTarget() classifies the URL before anything is opened. Pictures are
 * fetched through the view's own client or else the one of the window.
 */
#include "shared/markdown/app_streamdown.h"

#include "core/utils/log_categories.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/linkable_text.h"

#include <QDesktopServices>

AppStreamdown::AppStreamdown(const QString &markdown, QWidget *parent) : StreamdownView(parent)
{
    _urlLauncher = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    connect(this, &StreamdownView::anchorClicked, this, &AppStreamdown::tapLink);
    // Answers carry formulas ($…$, $$…$$); amounts like "$5 and $6" stay text.
    setMath(true);
    setData(markdown);
}

void AppStreamdown::setData(const QString &markdown)
{
    // data() returns this copy, so it has to change together with the view's text; calling
    // setText() directly would leave the two apart.
    _markdown = markdown;
    setText(markdown);
}

std::shared_ptr<HttpClient> AppStreamdown::pictureClient() const
{
    if (auto own = StreamdownView::pictureClient())
        return own;
    if (WindowNavigator *navigator = WindowNavigator::of(this))
        return navigator->services().plainHttp();
    return nullptr;
}

void AppStreamdown::tapLink(const QUrl &url)
{
    if (_linkTapCallback) {
        _linkTapCallback(url);
        return;
    }
    handleLinkTap(this, url, _urlLauncher);
}

void AppStreamdown::handleLinkTap(QWidget *from, const QUrl &url, const std::function<void(const QUrl &)> &launcher)
{
    // The fully encoded form is classified, and a web link is launched as action.url, the
    // classifier's result, not as the URL passed in.
    const LinkableTextAction action = LinkableText::actionForTarget(url.toString(QUrl::FullyEncoded));
    switch (action.kind) {
    case LinkableTextAction::Kind::openSettings:
        if (WindowNavigator *navigator = WindowNavigator::of(from))
            navigator->openSettingsScreen(action.settingsTabIndex);
        else
            qCWarning(lcAi) << "AppStreamdown: no window to open the settings in";
        return;
    case LinkableTextAction::Kind::openUrl:
        if (launcher)
            launcher(action.url);
        return;
    case LinkableTextAction::Kind::none:
        // Only the scheme: the rest of a model's link says nothing useful.
        qCInfo(lcAi).noquote() << QStringLiteral("AppStreamdown: ignored a link (scheme \"%1\")").arg(url.scheme());
        return;
    }
}
