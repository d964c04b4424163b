/*
 * Turns a small link-and-bold markup into rich text for a QLabel and routes clicks back through
 * its own checks. setMarkup() parses the text into runs, and _render() rebuilds the HTML from
 * those runs and the current styles when either changes. Anchors carry a running link number
 * instead of the target, so a click comes back as a number that activateLink() looks up in the
 * same run list. Rendering and lookup must therefore count links in the same order.
 */
#include "shared/widgets/linkable_text.h"

#include "shared/widgets/scheme_colors.h"

#include <QDesktopServices>
#include <QEvent>
#include <QRegularExpression>

namespace {

// Index of the AI tab of the settings screen.
constexpr int kAiSettingsTab = 3;

QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QString spanStyle(const LinkableText::Style &style, int weight)
{
    QString css = QStringLiteral("color:%1;font-weight:%2;").arg(cssColor(style.color)).arg(weight);
    // Rich text underlines anchors by default, so a style without underline has to say "none"
    // explicitly.
    css += style.underline ? QStringLiteral("text-decoration:underline;") : QStringLiteral("text-decoration:none;");
    // A QFont sized in pixels reports its point size as -1 and the other way round, so at most one
    // font-size is written.
    if (style.font.pixelSize() > 0)
        css += QStringLiteral("font-size:%1px;").arg(style.font.pixelSize());
    else if (style.font.pointSizeF() > 0)
        css += QStringLiteral("font-size:%1pt;").arg(style.font.pointSizeF());
    css += QStringLiteral("font-family:'%1';").arg(style.font.family().toHtmlEscaped());
    return css;
}

QString escaped(const QString &text)
{
    // Escaping comes first; done after the replacement it would turn the inserted <br/> into
    // visible text.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
}

} // namespace

LinkableText::LinkableText(const QString &text, QWidget *parent)
    : QLabel(parent)
    , _urlOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // With external links on, QLabel would open the href itself and not emit linkActivated.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this, [this](const QString &href) {
        bool ok = false;
        const int index = href.toInt(&ok);
        if (ok)
            activateLink(index);
    });
    setSelectable(false);
    setMarkup(text);
}

void LinkableText::setMarkup(const QString &text)
{
    _markup = text;
    _runs = parse(text);
    _render();
}

void LinkableText::setStyle(const Style &style)
{
    _style = style;
    _render();
}

void LinkableText::setLinkStyle(const std::optional<Style> &style)
{
    _linkStyle = style;
    _render();
}

void LinkableText::setSelectable(bool selectable)
{
    _selectable = selectable;
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       : Qt::LinksAccessibleByMouse);
}

void LinkableText::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    _urlOpener = std::move(opener);
}

QList<LinkableTextRun> LinkableText::parse(const QString &text)
{
    // Groups 1 and 2 are a link's label and target, group 3 is bold text. "Go [x](y) **z**" gives
    // plain "Go ", link x with target y, plain " " and bold z.
    static const QRegularExpression pattern(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)|\\*\\*([^*]+)\\*\\*"));
    QList<LinkableTextRun> runs;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > last)
            runs.append({LinkableTextRun::Kind::plain, text.mid(last, match.capturedStart() - last), QString()});
        // A group that took no part in the match starts at -1, which tells a bold match from a
        // link.
        if (match.capturedStart(1) >= 0)
            runs.append({LinkableTextRun::Kind::link, match.captured(1), match.captured(2)});
        else
            runs.append({LinkableTextRun::Kind::bold, match.captured(3), QString()});
        last = match.capturedEnd();
    }
    if (last < text.size())
        runs.append({LinkableTextRun::Kind::plain, text.mid(last), QString()});
    return runs;
}

LinkableTextAction LinkableText::actionForTarget(const QString &target)
{
    // Strict parsing rejects a malformed target, where the default mode would try to repair it
    // into some other URL.
    const QUrl url(target.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("app")) {
        if (url.host() == QLatin1String("ai_config"))
            return {LinkableTextAction::Kind::openSettings, kAiSettingsTab, QUrl()};
        return {};
    }
    // Only the web and mail: a link in an AI answer or a server notice must
    // not reach file:, custom URL handlers or anything else the desktop would
    // run for it.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (web || mail)
        return {LinkableTextAction::Kind::openUrl, -1, url};
    return {};
}

void LinkableText::activateLink(int linkIndex)
{
    int seen = 0;
    for (const LinkableTextRun &run : std::as_const(_runs)) {
        if (run.kind != LinkableTextRun::Kind::link)
            continue;
        // The counter moves on for each link passed over: with runs plain, link, bold, link, index
        // 1 reaches the fourth run. An index past the last link does nothing.
        if (seen++ != linkIndex)
            continue;
        const LinkableTextAction action = actionForTarget(run.target);
        if (action.kind == LinkableTextAction::Kind::openSettings)
            emit settingsRequested(action.settingsTabIndex);
        else if (action.kind == LinkableTextAction::Kind::openUrl && _urlOpener)
            _urlOpener(action.url);
        return;
    }
}

void LinkableText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Default styles follow the widget's font and palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        _render();
}

LinkableText::Style LinkableText::_plainStyle() const
{
    if (_style)
        return *_style;
    return {font(), palette().color(QPalette::WindowText), false};
}

LinkableText::Style LinkableText::_effectiveLinkStyle() const
{
    if (_linkStyle)
        return *_linkStyle;
    // Starting from the plain style lets a font given to setStyle() carry over to links.
    Style link = _plainStyle();
    link.color = SchemeColors::of(this).primary;
    link.underline = true;
    return link;
}

// The defaults are worked out anew on each call, so a changed font or palette shows after
// changeEvent() calls this.
void LinkableText::_render()
{
    const Style plain = _plainStyle();
    const Style link = _effectiveLinkStyle();
    const QString plainCss = spanStyle(plain, plain.font.weight());
    // pre-wrap keeps repeated spaces, which HTML would otherwise collapse into one.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap;%1\">").arg(plainCss);
    int linkIndex = 0;
    for (const LinkableTextRun &run : std::as_const(_runs)) {
        switch (run.kind) {
        case LinkableTextRun::Kind::plain:
            html += escaped(run.text);
            break;
        case LinkableTextRun::Kind::bold:
            // Both strings go into one arg() call, which fills them in a single pass, so a "%2"
            // inside the text stays literal.
            html += QStringLiteral("<span style=\"%1\">%2</span>").arg(spanStyle(plain, 700), escaped(run.text));
            break;
        case LinkableTextRun::Kind::link:
            // The href is only the link's index: targets never reach the
            // label's own link handling.
            html += QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                        .arg(linkIndex++)
                        .arg(spanStyle(link, link.font.weight()), escaped(run.text));
            break;
        }
    }
    html += QStringLiteral("</span>");
    setText(html);
}
