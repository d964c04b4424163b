#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

// One run of a LinkableText: plain text, a link (its label and target) or a
// bold run.
struct LinkableTextRun
{
    enum class Kind { plain, link, bold };
    Kind kind = Kind::plain;
    QString text;
    QString target; // links only

    bool operator==(const LinkableTextRun &) const = default;
};

// What tapping a link does.
struct LinkableTextAction
{
    enum class Kind { none, openSettings, openUrl };
    Kind kind = Kind::none;
    int settingsTabIndex = -1; // openSettings
    QUrl url;                  // openUrl

    bool operator==(const LinkableTextAction &) const = default;
};

// A text block with inline links and bold runs in a tiny markup:
// "[label](target)" is a link, "**text**" bold. The text often comes from AI
// answers and server notices, so a link only ever opens web and mail
// addresses (http, https, mailto) in the default browser, or one of the
// app's own screens ("app://ai_config"); any other target is ignored.
class LinkableText : public QLabel
{
    Q_OBJECT
public:
    struct Style
    {
        QFont font;
        QColor color;
        bool underline = false;
    };

    explicit LinkableText(const QString &text = QString(), QWidget *parent = nullptr);

    QString markup() const { return _markup; }
    void setMarkup(const QString &text);
    // Style of plain runs; bold runs are this at weight 700. Defaults to the
    // widget's font and text colour.
    void setStyle(const Style &style);
    // Style of links; defaults to the plain style in the primary colour,
    // underlined.
    void setLinkStyle(const std::optional<Style> &style);
    bool isSelectable() const { return _selectable; }
    void setSelectable(bool selectable);
    // Opens web and mail links; the desktop's default handler unless replaced.
    void setUrlOpener(std::function<void(const QUrl &)> opener);

    QList<LinkableTextRun> runs() const { return _runs; }

    // Splits the markup into runs, scanning left to right for links and bold
    // runs that do not overlap; text around them becomes plain runs.
    static QList<LinkableTextRun> parse(const QString &text);
    static LinkableTextAction actionForTarget(const QString &target);
    // Taps the n-th link (counting links only, from 0); what a click does.
    void activateLink(int linkIndex);

signals:
    // An "app://ai_config" link: the settings screen should open on this tab.
    void settingsRequested(int initialTabIndex);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _render();
    Style _plainStyle() const;
    Style _effectiveLinkStyle() const;

    QString _markup;
    QList<LinkableTextRun> _runs;
    std::optional<Style> _style;
    std::optional<Style> _linkStyle;
    bool _selectable = false;
    std::function<void(const QUrl &)> _urlOpener;
};
