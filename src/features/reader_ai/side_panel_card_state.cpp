/*
 * Holds the state of each card in containers keyed by session id and reports changes through
 * changed(id). The setters for the prompt details, saving, editing and edited text return early
 * when the value is already held, so a slot that writes the same value back does not loop.
 * markCopied and clear emit on every call, while the scroll position and the edit document change
 * silently.
 */
#include "features/reader_ai/side_panel_card_state.h"

#include <QPointer>
#include <QTextDocument>
#include <QTimer>

SidePanelCardState::SidePanelCardState(QObject *parent) : QObject(parent) {}

SidePanelCardState::~SidePanelCardState()
{
    for (const auto &handle : std::as_const(_copiedTimers))
        if (handle)
            handle->cancel();
}

void SidePanelCardState::setPromptDetailsExpanded(const QString &id, bool expanded)
{
    if (isPromptDetailsExpanded(id) == expanded)
        return;
    _promptDetailsExpanded.insert(id, expanded);
    emit changed(id);
}

// An earlier timer is cancelled first, or it would remove the renewed mark too soon: with copies
// at 0 ms and 1500 ms the mark lasts until 3500 ms, not 2000 ms.
void SidePanelCardState::markCopied(const QString &id, TimerSource *timers)
{
    if (const auto old = _copiedTimers.take(id))
        old->cancel();
    _copied.insert(id);
    QPointer<SidePanelCardState> self(this);
    auto done = [self, id] {
        if (!self)
            return;
        self->_copiedTimers.remove(id);
        if (self->_copied.remove(id))
            emit self->changed(id);
    };
    if (timers) {
        _copiedTimers.insert(id, std::shared_ptr<TimerSource::Handle>(
                                     timers->startSingleShot(std::chrono::milliseconds(kCopiedMs), done)));
    } else {
        SystemTimerSource system;
        _copiedTimers.insert(id, std::shared_ptr<TimerSource::Handle>(
                                     system.startSingleShot(std::chrono::milliseconds(kCopiedMs), done)));
    }
    emit changed(id);
}

void SidePanelCardState::setSaving(const QString &id, bool saving)
{
    if (isSaving(id) == saving)
        return;
    if (saving)
        _saving.insert(id);
    else
        _saving.remove(id);
    emit changed(id);
}

void SidePanelCardState::setEditing(const QString &id, bool editing)
{
    if (isEditing(id) == editing)
        return;
    if (editing)
        _editing.insert(id);
    else
        _editing.remove(id);
    emit changed(id);
}

std::optional<QString> SidePanelCardState::editedText(const QString &id) const
{
    const auto it = _editedTexts.constFind(id);
    return it == _editedTexts.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void SidePanelCardState::setEditedText(const QString &id, const QString &text)
{
    // An absent text is a null optional, which differs from an empty string, so a first edit to
    // empty text is still stored and announced.
    if (editedText(id) == text)
        return;
    _editedTexts.insert(id, text);
    emit changed(id);
}

// An existing document is returned as it is and initialText is ignored; only clear makes room for
// a fresh one. The documents are children of this object, so callers must not delete them.
QTextDocument *SidePanelCardState::ensureEditController(const QString &id, const QString &initialText)
{
    if (QTextDocument *existing = _editControllers.value(id))
        return existing;
    auto *document = new QTextDocument(this);
    document->setPlainText(initialText);
    _editControllers.insert(id, document);
    return document;
}

void SidePanelCardState::clear(const QString &id)
{
    _promptDetailsExpanded.remove(id);
    if (const auto timer = _copiedTimers.take(id))
        timer->cancel();
    _copied.remove(id);
    _saving.remove(id);
    _editing.remove(id);
    _editedTexts.remove(id);
    _promptScroll.remove(id);
    // A card may still show the editor on it until it hears of the change.
    if (QTextDocument *document = _editControllers.take(id))
        document->deleteLater();
    // Emitted last, so a slot that reads back finds nothing left, and ensureEditController called
    // from it makes a new document.
    emit changed(id);
}
