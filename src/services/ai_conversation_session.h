#pragma once

#include "features/reader/presentation/widgets/builder/reader_marks.h"

#include <QObject>
#include <QString>

#include <optional>

// One AI conversation anchored to a selection of book text. The reader marks
// its anchor and shows a status icon after it; both listen to changed(),
// emitted whenever the generating flag, the error or the expanded state
// actually changes.
class AIConversationSession : public QObject
{
    Q_OBJECT
public:
    AIConversationSession(QString id, QString chapterPath, std::optional<SelectionPosition> start,
                          std::optional<SelectionPosition> end, QObject *parent = nullptr);

    const QString &id() const { return _id; }
    // The chapter as stored, possibly followed by "#" and a fragment.
    const QString &chapterPath() const { return _chapterPath; }
    const std::optional<SelectionPosition> &start() const { return _start; }
    const std::optional<SelectionPosition> &end() const { return _end; }
    bool isGenerating() const { return _isGenerating; }
    // Non-empty after the last request failed.
    const std::optional<QString> &error() const { return _error; }
    bool isExpanded() const { return _isExpanded; }

    void setGenerating(bool generating);
    void setError(const std::optional<QString> &error);
    void setExpanded(bool expanded);

signals:
    void changed();

private:
    QString _id;
    QString _chapterPath;
    std::optional<SelectionPosition> _start;
    std::optional<SelectionPosition> _end;
    bool _isGenerating = false;
    std::optional<QString> _error;
    bool _isExpanded = false;
};
