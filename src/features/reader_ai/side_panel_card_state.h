#pragma once

#include "core/utils/timer_source.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QTextDocument;

// What the AI panel remembers about each session's card, keyed by session
// id: whether its prompt is unfolded, the "Copied" mark, a save in
// progress, an answer being corrected in place and the corrected texts.
// The panel owns it, so the state outlives a card that is rebuilt and goes
// with the panel; nothing is stored.
//
// The in-place editor of a session works on a document kept here (created
// on first use with the session's answer), so a card rebuilt while editing
// keeps the text typed so far.
class SidePanelCardState : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 2000;

    explicit SidePanelCardState(QObject *parent = nullptr);
    ~SidePanelCardState() override;

    bool isPromptDetailsExpanded(const QString &id) const { return _promptDetailsExpanded.value(id, false); }
    void setPromptDetailsExpanded(const QString &id, bool expanded);

    bool isCopied(const QString &id) const { return _copied.contains(id); }
    // Marks the session copied for two seconds (a later copy restarts them).
    void markCopied(const QString &id, TimerSource *timers);

    bool isSaving(const QString &id) const { return _saving.contains(id); }
    void setSaving(const QString &id, bool saving);

    bool isEditing(const QString &id) const { return _editing.contains(id); }
    void setEditing(const QString &id, bool editing);
    QList<QString> editingIds() const { return _editing.values(); }

    std::optional<QString> editedText(const QString &id) const;
    void setEditedText(const QString &id, const QString &text);

    // The session's edit document, or null before first use.
    QTextDocument *editController(const QString &id) const { return _editControllers.value(id); }
    // Made on first use with `initialText`.
    QTextDocument *ensureEditController(const QString &id, const QString &initialText);

    int promptScrollPosition(const QString &id) const { return _promptScroll.value(id, 0); }
    void setPromptScrollPosition(const QString &id, int value) { _promptScroll.insert(id, value); }

    // Forgets everything of one session (regenerate, delete, save).
    void clear(const QString &id);

signals:
    // Something of the session's card changed.
    void changed(const QString &id);

private:
    QHash<QString, bool> _promptDetailsExpanded;
    QSet<QString> _copied;
    QHash<QString, std::shared_ptr<TimerSource::Handle>> _copiedTimers;
    QSet<QString> _saving;
    QSet<QString> _editing;
    QHash<QString, QString> _editedTexts;
    QHash<QString, QTextDocument *> _editControllers;
    QHash<QString, int> _promptScroll;
};
