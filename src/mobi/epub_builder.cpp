/*
 * Converts the raw text of a MOBI book and its images into the files of an EPUB, then zips them.
 * build() drives the work: buildEntries() cuts the bytes into sections, turns the ones with
 * content into chapters, places the contents links, and writes the package and navigation files
 * last, since both need the final chapter count. Byte offsets into the raw text tie sections to
 * filepos links, so they are never mixed with offsets into decoded text. The 1-based chapter
 * number then links file names, manifest ids, spine and navigation targets. The builder's methods
 * are const, so a book's metadata has to be set before build() is called.
 */
#include "mobi/epub_builder.h"

#include "core/utils/xml_utils.h"
#include "mobi/mobi_conversion_exception.h"
#include "epub/archive_resource_manager.h"
#include "epub/html_document.h"
#include "epub/zip_writer.h"

#include <QRegularExpression>

#include <vector>

namespace {

QString esc(const QString &text)
{
    return XmlUtils::escapeXmlText(text);
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// The integer of a filepos value ("0000012345"); nullopt when it has none.
std::optional<qint64> parseFilepos(const QString &value)
{
    bool ok = false;
    // Base 10 is the default, so leading zeros do not turn the number octal: "0000012345" gives
    // 12345. Empty text, trailing letters and values beyond 64 bits clear ok.
    const qint64 number = value.trimmed().toLongLong(&ok);
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

// The comparison is exact and case-sensitive; whatever is not jpg, png or gif is declared as BMP.
QString mediaTypeFor(const QString &extension)
{
    if (extension == QLatin1String("jpg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/bmp");
}

bool isHeading(const HtmlDocument::Node *node)
{
    const QString name = HtmlDocument::name(node);
    return name.size() == 2 && name.at(0) == QLatin1Char('h') && name.at(1) >= QLatin1Char('1')
        && name.at(1) <= QLatin1Char('6');
}

// Counts ancestors up to the root; the node itself is left out, even if it is a blockquote.
int blockquoteDepth(const HtmlDocument::Node *node)
{
    int depth = 0;
    for (const HtmlDocument::Node *p = HtmlDocument::parent(node); p; p = HtmlDocument::parent(p)) {
        if (HtmlDocument::name(p) == QLatin1String("blockquote"))
            ++depth;
    }
    return depth;
}

// Gathers the matches into a list before returning, so a caller may remove nodes or attributes
// while looping over the result without disturbing the tree walk.
QList<const HtmlDocument::Node *> elementsNamed(const HtmlDocument::Node *start, const QString &name)
{
    QList<const HtmlDocument::Node *> out;
    HtmlDocument::walk(start, [&](const HtmlDocument::Node *n) {
        if (HtmlDocument::name(n) == name)
            out.append(n);
        return true;
    });
    return out;
}

// The guide (a head element of MOBI text) left out of a section before it
// is parsed. It carries no content, but gumbo matches the end tags of
// unknown elements by tag kind only, so "</guide>" closes the "reference"
// inside it, and the open guide then wraps the whole section.
QString _withoutGuide(const QString &section)
{
    if (!section.contains(QLatin1String("<guide"), Qt::CaseInsensitive))
        return section;
    // The lazy ".*?" ends at the nearest closing tag, so text between two guides survives, and the
    // dot has to match newlines because a guide may span lines. A guide without an end tag does
    // not match and stays in.
    static const QRegularExpression guide(QStringLiteral("<guide\\b[^>]*>.*?</guide\\s*>"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    QString out = section;
    out.remove(guide);
    return out;
}

} // namespace

// Compares whole subtrees: comparing the child lists calls this operator again for the nodes
// below.
bool _EpubBuilder::_TocNode::operator==(const _TocNode &other) const
{
    return title == other.title && chapter == other.chapter && children == other.children;
}

// Returns the byte position held by the first "toc" reference with a usable filepos. The search is
// narrowed to the guide block when a plain "<guide>" and its end tag are found; otherwise the
// whole text is searched.
std::optional<qint64> _EpubBuilder::_findContentsPosition(const QString &text)
{
    QStringView part(text);
    const qsizetype guideStart = text.indexOf(QLatin1String("<guide>"), 0, Qt::CaseInsensitive);
    if (guideStart >= 0) {
        const qsizetype guideEnd = text.indexOf(QLatin1String("</guide>"), guideStart, Qt::CaseInsensitive);
        // The 8 is the length of "</guide>", so the view includes the end tag.
        if (guideEnd >= 0)
            part = QStringView(text).mid(guideStart, guideEnd + 8 - guideStart);
    }
    static const QRegularExpression reference(QStringLiteral("<reference\\b[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tocType(QStringLiteral("type\\s*=\\s*\"toc\""),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression filepos(QStringLiteral("filepos\\s*=\\s*\"?(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (auto it = reference.globalMatch(part); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (!tag.contains(tocType))
            continue;
        const QRegularExpressionMatch position = filepos.match(tag);
        if (!position.hasMatch())
            continue;
        // Digits too many for 64 bits pass the pattern but fail to parse; the loop then goes on to
        // the next reference.
        if (const auto number = parseFilepos(position.captured(1)))
            return number;
    }
    return std::nullopt;
}

// Scans for page-break tags by hand on the bytes, so the offsets match what filepos counts. For
// "ab<mbp:pagebreak/>cd" the tag covers bytes 2 to 17, and the result is {0, 2} and {18, 20}. The
// ranges come out ascending and do not overlap, with one more range than there are tags.
QList<QPair<qint64, qint64>> _EpubBuilder::_findSections(QByteArrayView raw)
{
    static constexpr char kName[] = "mbp:pagebreak";
    // Leaves out the terminating zero that sizeof counts.
    static constexpr qint64 kNameLength = sizeof(kName) - 1;
    const char *data = raw.data();
    const qint64 size = raw.size();
    QList<QPair<qint64, qint64>> sections;
    qint64 sectionStart = 0;
    qint64 at = 0;
    while (at < size) {
        const char *lt = static_cast<const char *>(memchr(data + at, '<', size_t(size - at)));
        if (!lt)
            break;
        const qint64 tagStart = lt - data;
        qint64 i = tagStart + 1;
        while (i < size && isAsciiSpace(data[i]))
            ++i;
        if (i < size && data[i] == '/')
            ++i;
        while (i < size && isAsciiSpace(data[i]))
            ++i;
        // The length check comes first so that the comparison below cannot read past the end of
        // the data.
        bool matches = size - i >= kNameLength;
        for (qint64 k = 0; matches && k < kNameLength; ++k)
            matches = asciiLower(data[i + k]) == kName[k];
        const char *gt = matches
            ? static_cast<const char *>(memchr(data + i + kNameLength, '>', size_t(size - i - kNameLength)))
            : nullptr;
        if (!gt) {
            // Either the name differs or no '>' follows. The scan resumes one byte after this '<'
            // rather than after the tag, so in "<<mbp:pagebreak>" the second '<' still gets its
            // turn.
            at = tagStart + 1;
            continue;
        }
        sections.append({sectionStart, tagStart});
        sectionStart = (gt - data) + 1;
        at = sectionStart;
    }
    // The text after the last tag, or the whole text when there was no tag. It may be empty;
    // buildEntries() skips such ranges.
    sections.append({sectionStart, size});
    return sections;
}

// Expects ranges in ascending order, as buildEntries() appends them. With chapter 1 at [0, 100)
// and chapter 2 at [116, 300), position 105 lies in the tag between them and gives 2, the next
// chapter to start, while 400 lies past the end and gives the last chapter, also 2.
std::optional<int> _EpubBuilder::_chapterForFilepos(const QList<ChapterRange> &ranges, qint64 filepos)
{
    for (const ChapterRange &range : ranges) {
        if (range.start <= filepos && filepos < range.end)
            return range.chapter;
    }
    for (const ChapterRange &range : ranges) {
        if (range.start > filepos)
            return range.chapter;
    }
    if (ranges.isEmpty())
        return std::nullopt;
    return ranges.last().chapter;
}

// Nests entries by comparing depths, in the order given. Depths 0, 2, 1 give one root node with
// two children: the jump to 2 adds no empty level between, and the third entry closes the second
// before it is placed. Depths must not be negative.
QList<_EpubBuilder::_TocNode> _EpubBuilder::_buildTocTree(const QList<PlacedEntry> &entries)
{
    // Levels hold paths of child indexes from the root list rather than
    // pointers, which appending to a QList would invalidate.
    QList<_TocNode> root;
    struct Level
    {
        int depth;
        QList<int> path; // indexes from the root to the node whose children this level holds
    };
    // The sentinel of depth -1 stands for the root list. Since entry depths are 0 or more, the
    // loop below cannot pop it, and the stack is not empty when back() is read. From bottom to top
    // the depths strictly increase.
    std::vector<Level> stack{{-1, {}}};
    for (const PlacedEntry &entry : entries) {
        // An entry of equal depth is popped too, which makes the new entry its sibling instead of
        // its child.
        while (stack.back().depth >= entry.depth)
            stack.pop_back();
        QList<_TocNode> *list = &root;
        // Walks down from the root again for each entry, because an earlier append may have moved
        // the nodes.
        for (const int index : stack.back().path)
            list = &(*list)[index].children;
        list->append(_TocNode{entry.label, entry.chapter, {}});
        QList<int> path = stack.back().path;
        path.append(int(list->size()) - 1);
        stack.push_back({entry.depth, path});
    }
    return root;
}

// Pads to five digits: 7 and "jpg" give "img00007.jpg"; longer numbers are not cut. The chapters'
// src, the manifest and the archive entries take their names from here, so they agree.
QString _EpubBuilder::_imageFileName(int number, const QString &extension)
{
    return QStringLiteral("img%1.%2").arg(number, 5, 10, QLatin1Char('0')).arg(extension);
}

// The markup is joined with + rather than arg(), so a "%1" in the book's text is not taken for a
// placeholder. It goes in unescaped because it is already XHTML, whereas the title is plain text.
QString _EpubBuilder::_chapterDocument(const QString &innerMarkup) const
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "<head>\n"
                          "<title>")
        + esc(title)
        + QStringLiteral("</title>\n"
                         "</head>\n"
                         "<body>\n")
        + innerMarkup + QStringLiteral("\n</body>\n</html>\n");
}

// The full-path has to equal the entry name that buildEntries() gives the package file, as readers
// find the book through it.
QString _EpubBuilder::_containerXml()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                          "  <rootfiles>\n"
                          "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                          "  </rootfiles>\n"
                          "</container>\n");
}

// Writes the package file. Its hrefs are relative to OEBPS/, where the file itself lies, and the
// ids follow from chapter and image numbers, so the spine and the cover can refer to manifest
// items without a lookup.
QString _EpubBuilder::_contentOpf(int chapterCount, const MobiImageMap &images) const
{
    QString out;
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"bookid\" version=\"2.0\">\n"
                          "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n");
    out += QStringLiteral("    <dc:identifier id=\"bookid\">%1</dc:identifier>\n").arg(QLatin1String(kIdentifier));
    out += QStringLiteral("    <dc:title>%1</dc:title>\n").arg(esc(title));
    const auto optional = [&](const char *element, const std::optional<QString> &value) {
        // An absent value leaves out the element, while a present but empty one writes an empty
        // element. Passing both arguments in one arg() call fills them in a single pass, so a "%1"
        // inside the value stays as it is.
        if (value)
            out += QStringLiteral("    <%1>%2</%1>\n").arg(QLatin1String(element), esc(*value));
    };
    optional("dc:creator", author);
    optional("dc:description", description);
    optional("dc:publisher", publisher);
    optional("dc:date", date);
    out += QStringLiteral("    <dc:language>%1</dc:language>\n").arg(esc(language.value_or(QStringLiteral("en"))));
    // Checked against the images so that the cover does not name an id the manifest lacks.
    if (coverImageIndex && images.contains(*coverImageIndex))
        out += QStringLiteral("    <meta name=\"cover\" content=\"img_%1\"/>\n").arg(*coverImageIndex);
    out += QStringLiteral("  </metadata>\n"
                          "  <manifest>\n"
                          "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n");
    for (int i = 1; i <= chapterCount; ++i) {
        out += QStringLiteral("    <item id=\"chapter_%1\" href=\"text/chapter_%1.xhtml\" "
                              "media-type=\"application/xhtml+xml\"/>\n")
                   .arg(i);
    }
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        out += QStringLiteral("    <item id=\"img_%1\" href=\"images/%2\" media-type=\"%3\"/>\n")
                   .arg(QString::number(it.key()), _imageFileName(it.key(), it->extension), mediaTypeFor(it->extension));
    }
    out += QStringLiteral("  </manifest>\n"
                          "  <spine toc=\"ncx\">\n");
    // The order of these items is the reading order of the book.
    for (int i = 1; i <= chapterCount; ++i)
        out += QStringLiteral("    <itemref idref=\"chapter_%1\"/>\n").arg(i);
    out += QStringLiteral("  </spine>\n"
                          "</package>\n");
    return out;
}

// Writes the tree when there is one, and otherwise one flat point per chapter. The uid is the same
// identifier the package file carries, which ties the two together.
QString _EpubBuilder::_tocNcx(const QList<_Chapter> &chapters, const QList<_TocNode> &tree, int *points) const
{
    QString out;
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                          "  <head>\n");
    out += QStringLiteral("    <meta name=\"dtb:uid\" content=\"%1\"/>\n").arg(QLatin1String(kIdentifier));
    out += QStringLiteral("  </head>\n");
    out += QStringLiteral("  <docTitle><text>%1</text></docTitle>\n").arg(esc(title));
    out += QStringLiteral("  <navMap>\n");
    const auto pointBody = [&](const QString &label, int chapter) {
        out += QStringLiteral("      <navLabel><text>%1</text></navLabel>\n").arg(esc(label));
        out += QStringLiteral("      <content src=\"text/chapter_%1.xhtml\"/>\n").arg(chapter);
    };
    int n = 0;
    if (!tree.isEmpty()) {
        // Depth-first without recursion: a node's closing tag is queued
        // beneath its children.
        struct Step
        {
            // Points into the tree, which stays unchanged while this method runs.
            const _TocNode *node;
            bool closing;
        };
        std::vector<Step> stack;
        // Pushed backwards so that the first root is popped first. For root A with children B and
        // C, followed by root D, the numbers come out as A 1, B 2, C 3, D 4, the order in which a
        // reader meets them.
        for (qsizetype i = tree.size() - 1; i >= 0; --i)
            stack.push_back({&tree[i], false});
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            if (step.closing) {
                out += QStringLiteral("    </navPoint>\n");
                continue;
            }
            ++n;
            out += QStringLiteral("    <navPoint id=\"navpoint_%1\" playOrder=\"%1\">\n").arg(n);
            pointBody(step.node->title, step.node->chapter);
            // Pushed before the children, so it is popped after their whole subtrees are written.
            stack.push_back({step.node, true});
            for (qsizetype i = step.node->children.size() - 1; i >= 0; --i)
                stack.push_back({&step.node->children[i], false});
        }
    } else {
        const int count = int(chapters.size());
        for (int i = 1; i <= count; ++i) {
            const _Chapter &chapter = chapters[i - 1];
            // The first heading names the chapter. Without one, a sole chapter takes the book's
            // title, and the second of five becomes "Title (2/5)".
            QString label;
            if (chapter.title)
                label = *chapter.title;
            else if (count == 1)
                label = title;
            else
                label = QStringLiteral("%1 (%2/%3)").arg(title, QString::number(i), QString::number(count));
            ++n;
            out += QStringLiteral("    <navPoint id=\"chapter_%1\" playOrder=\"%1\">\n").arg(i);
            pointBody(label, i);
            out += QStringLiteral("    </navPoint>\n");
        }
    }
    out += QStringLiteral("  </navMap>\n"
                          "</ncx>\n");
    if (points)
        *points = n;
    return out;
}

// Builds everything in memory, in archive order. The summary is filled at the very end, so it is
// untouched when this throws.
QList<_EpubBuilder::ArchiveEntry> _EpubBuilder::buildEntries(const QByteArray &rawText, int encoding,
                                                            const MobiImageMap &images, Summary *summary) const
{
    // The whole text is decoded just for this search. The position found is still a byte offset,
    // so it can be compared with the section ranges below.
    const std::optional<qint64> contentsPosition = _findContentsPosition(_decodeMobiText(rawText, encoding));

    QList<_Chapter> chapters;
    QList<ChapterRange> ranges;
    QList<ContentsEntry> contents;
    for (const auto &[start, end] : _findSections(rawText)) {
        if (end <= start)
            continue;
        const QString decoded = _decodeMobiText(QByteArrayView(rawText).sliced(start, end - start), encoding);
        // Skipped sections get no chapter number and no range; a link into one resolves to the
        // next chapter kept, or to the last.
        if (decoded.trimmed().isEmpty())
            continue;
        HtmlDocument document(_withoutGuide(decoded));
        const HtmlDocument::Node *body = document.body();
        if (!body)
            continue;

        // The contents page's links, read before anything is changed.
        if (contentsPosition && start <= *contentsPosition && *contentsPosition < end) {
            for (const HtmlDocument::Node *link : elementsNamed(body, QStringLiteral("a"))) {
                const auto filepos = parseFilepos(HtmlDocument::attribute(link, QStringLiteral("filepos")).value_or(QString()));
                const QString label = HtmlDocument::textContent(link).trimmed();
                if (!filepos || label.isEmpty())
                    continue;
                // Links are appended in document order, which _buildTocTree() relies on for
                // nesting. A link inside 70 blockquotes is recorded at depth 64.
                contents.append({label, *filepos, std::min(blockquoteDepth(link), kMaxTocDepth)});
            }
        }

        for (const HtmlDocument::Node *image : elementsNamed(body, QStringLiteral("img"))) {
            const std::optional<QString> recindex = HtmlDocument::attribute(image, QStringLiteral("recindex"));
            // hirecindex counts just when recindex is absent; a recindex that is present but
            // unreadable does not fall back to it.
            const std::optional<QString> number
                = recindex ? recindex : HtmlDocument::attribute(image, QStringLiteral("hirecindex"));
            for (const char *attributeName : {"recindex", "hirecindex", "lowrecindex"})
                document.removeAttribute(image, QLatin1String(attributeName));
            bool ok = false;
            // A missing or malformed number leaves ok false and so counts as an image that was not
            // found.
            const int index = number ? number->trimmed().toInt(&ok) : 0;
            const auto found = ok ? images.constFind(index) : images.cend();
            // The path climbs one level because chapters lie in OEBPS/text/. An image that was not
            // found stays if it has a src of its own; otherwise it has nothing to show and is
            // removed.
            if (found != images.cend())
                document.setAttribute(image, QStringLiteral("src"),
                                      QStringLiteral("../images/") + _imageFileName(index, found->extension));
            else if (!HtmlDocument::attribute(image, QStringLiteral("src")))
                document.removeNode(image);
        }

        // Has to come after the contents scan above, which reads the same attribute.
        for (const HtmlDocument::Node *link : elementsNamed(body, QStringLiteral("a")))
            document.removeAttribute(link, QStringLiteral("filepos"));

        std::optional<QString> chapterTitle;
        if (const HtmlDocument::Node *heading = HtmlDocument::find(body, isHeading)) {
            const QString text = HtmlDocument::textContent(heading).trimmed();
            // A blank first heading leaves the chapter untitled; later headings are not tried.
            if (!text.isEmpty())
                chapterTitle = text;
        }

        const QString inner = document.innerMarkup(body, HtmlDocument::MarkupForm::Xhtml).trimmed();
        // Tested again because removing images can leave nothing of a section that had text when
        // decoded.
        if (inner.isEmpty())
            continue;
        chapters.append({_chapterDocument(inner), chapterTitle});
        // The size after the append is the 1-based number of the chapter just added, the same
        // number its file name gets below.
        ranges.append({start, end, int(chapters.size())});
    }
    if (chapters.isEmpty())
        throw MobiConversionException(QStringLiteral("The MOBI file contains no readable text."));

    QList<PlacedEntry> placed;
    // Waits until the sections are done, since a contents page usually links forward to chapters
    // that have no number while it is being read.
    for (const ContentsEntry &entry : contents) {
        if (const auto chapter = _chapterForFilepos(ranges, entry.filepos))
            placed.append({entry.label, *chapter, entry.depth});
    }
    const QList<_TocNode> tree = _buildTocTree(placed);

    QList<ArchiveEntry> entries;
    // The EPUB container format wants this entry first and uncompressed, so that the file type can
    // be read at a fixed place.
    entries.append({QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true});
    entries.append({QStringLiteral("META-INF/container.xml"), _containerXml().toUtf8(), false});
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        // The index is 0-based while chapter numbers start at 1.
        entries.append({QStringLiteral("OEBPS/text/chapter_%1.xhtml").arg(i + 1), chapters[i].xhtml.toUtf8(), false});
    }
    // Writes the whole image map, whether or not a chapter shows the image, to match the manifest.
    for (auto it = images.cbegin(); it != images.cend(); ++it)
        entries.append({QStringLiteral("OEBPS/images/") + _imageFileName(it.key(), it->extension), it->bytes, false});
    entries.append({QStringLiteral("OEBPS/content.opf"), _contentOpf(int(chapters.size()), images).toUtf8(), false});
    int points = 0;
    entries.append({QStringLiteral("OEBPS/toc.ncx"), _tocNcx(chapters, tree, &points).toUtf8(), false});

    if (summary) {
        summary->chapters = int(chapters.size());
        summary->images = int(images.size());
        // Counts the points written, nested ones included, so it may differ from the number of
        // chapters.
        summary->tocEntries = points;
        summary->language = language.value_or(QStringLiteral("en"));
    }
    return entries;
}

QByteArray _EpubBuilder::build(const QByteArray &rawText, int encoding, const MobiImageMap &images,
                               Summary *summary) const
{
    // Outside the try block, so the error for a book without readable text reaches the caller
    // unchanged.
    const QList<ArchiveEntry> entries = buildEntries(rawText, encoding, images, summary);
    QByteArray epub;
    try {
        ZipWriter writer;
        for (const ArchiveEntry &entry : entries) {
            // Fixed permissions and time keep the current clock out of the archive.
            writer.addFile(entry.name, entry.bytes,
                           entry.stored ? ZipWriter::Compression::store : ZipWriter::Compression::deflate, 0644,
                           kEntryTime);
        }
        epub = writer.finish();
    } catch (const ArchiveError &) {
        epub.clear();
    }
    // A writer that threw and one that returned no bytes end in the same error.
    if (epub.isEmpty())
        throw MobiConversionException(QStringLiteral("Failed to assemble the EPUB archive."));
    return epub;
}
