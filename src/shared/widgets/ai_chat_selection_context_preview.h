#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class ContextPreviewBody;
class GeneralSettingsManager;
class QLabel;
class QToolButton;

// The quote above a chat composer when the person asks about a selection:
// one line with the selection and, while the context-aware preference is on,
// the surrounding context (collapsible). Hidden when both texts are empty.
class AIChatSelectionContextPreview : public QWidget
{
    Q_OBJECT
public:
    // Joins the hard line breaks of extracted page text (the reader's PDF
    // line joiner); the caller gives it because this layer sits below the
    // reader.
    using LineJoiner = std::function<QString(const QString &)>;

    AIChatSelectionContextPreview(GeneralSettingsManager &settings, LineJoiner joinLines, QWidget *parent = nullptr);

    void setTexts(const QString &targetText, const std::optional<QString> &contextText);
    void setCloseCallback(std::function<void()> callback);

    // The selection the quote line shows: the target, or else the first
    // marked selection of the context.
    QString _targetText() const;
    QString shownTarget() const { return _target; }
    QString shownContext() const { return _context; }
    bool isContextShown() const;
    ContextPreviewBody *contextBody() const { return _body; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _rebuild();
    void _elideTarget();

    GeneralSettingsManager &_settings;
    LineJoiner _joinLines;
    QString _targetInput;
    std::optional<QString> _contextInput;
    QString _target;
    QString _context;
    std::function<void()> _onClose;
    QWidget *_quoteBox = nullptr;
    QLabel *_quoteIcon = nullptr;
    QLabel *_targetLabel = nullptr;
    QToolButton *_closeButton = nullptr;
    QWidget *_gap = nullptr;
    ContextPreviewBody *_body = nullptr;
    bool _expanded = false;
};
