#pragma once

#include <QList>
#include <QString>

#include <optional>

// One paragraph the reader agent may cite: answers name it as [pN] and the
// chat view turns that into a jump link.
struct AgentReference
{
    QString id;                    // "p1", "p2", …
    QString chapterPath;           // the spine path
    std::optional<QString> nodeId; // chapter path "_" paragraph index
    QString chapterTitle;          // as shown when it was first minted
    QString snippet;               // a short excerpt, stored with the thread

    bool operator==(const AgentReference &) const = default;
};

// The citable paragraphs of one agent conversation, in the order they were
// first handed to the model. A paragraph keeps one id for the whole
// conversation, whichever tool reached it; ids are dense and increasing,
// never reused until reset() starts a new conversation.
class ReferenceStore
{
public:
    // The id of the paragraph (matched on its node id, or on the chapter
    // path of a reference without one), minted when it is new. The first
    // mint's title and snippet stay.
    QString add(const QString &chapterPath, const QString &chapterTitle, const std::optional<QString> &nodeId,
                const QString &snippet);
    void reset();
    // Puts saved references back under their own ids; the counter becomes
    // the largest number among the ids (ids that are not "p" and digits are
    // kept but do not count) and never goes down.
    void restore(const QList<AgentReference> &saved);

    // In insertion order.
    const QList<AgentReference> &refs() const { return _refs; }
    std::optional<AgentReference> find(const QString &id) const;
    int counter() const { return _counter; }

private:
    QList<AgentReference> _refs;
    int _counter = 0;
};

// The answer's citation markers [pN] of known references as markdown links
// labelled "📖 Jump to: " and the chapter title, pointing at
// "citation:pN"; unknown ids stay as typed.
QString citationMarkersToMarkdownLinks(const QString &text, const ReferenceStore &references);
