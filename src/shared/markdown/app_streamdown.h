#pragma once

#include "shared/markdown/streamdown_view.h"

#include <QUrl>

#include <functional>

// Markdown shown read-only (AI answers, definitions, notes): the app's one
// markdown widget. Its height follows its text; screens scroll it. Math is
// on: inline and display formulas are typeset.
//
// A tapped link goes to the link-tap callback when one is set, otherwise to
// handleLinkTap, which applies the one rule for links in AI text.
class AppStreamdown : public StreamdownView
{
    Q_OBJECT
public:
    using LinkTapCallback = std::function<void(const QUrl &)>;

    explicit AppStreamdown(const QString &markdown = QString(), QWidget *parent = nullptr);

    void setData(const QString &markdown);
    QString data() const { return _markdown; }

    // Screens with their own link meaning (citation links) set this.
    void setLinkTapCallback(LinkTapCallback callback) { _linkTapCallback = std::move(callback); }
    // What opens web and mail links for handleLinkTap; the desktop's
    // default handler unless replaced.
    void setUrlLauncher(std::function<void(const QUrl &)> launcher) { _urlLauncher = std::move(launcher); }

    // What a tap on a link does.
    void tapLink(const QUrl &url);

    // The rule of LinkableText::actionForTarget: "app://ai_config" opens the
    // settings of the widget's window on the AI tab; http and https with a
    // host and mailto go to `launcher`; anything else (file:, javascript:,
    // custom schemes, other app: hosts, URLs that do not parse) does nothing
    // and is logged. A model's answer must not reach the desktop's handlers.
    static void handleLinkTap(QWidget *from, const QUrl &url, const std::function<void(const QUrl &)> &launcher);

protected:
    // The window's plain HTTP client, unless one was set.
    std::shared_ptr<HttpClient> pictureClient() const override;

private:
    QString _markdown;
    LinkTapCallback _linkTapCallback;
    std::function<void(const QUrl &)> _urlLauncher;
};
