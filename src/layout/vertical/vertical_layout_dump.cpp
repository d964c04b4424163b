/*
 * Lays out the chapters of a book as vertical text and writes one JSON line per text unit, with
 * its page, column, kind and rectangle. run parses the arguments, has the caller load the book and
 * turns failures into exit codes; write does the layout for each chapter, repeating it once
 * pictures are decoded. Columns are not taken from the engine but derived afterwards by columnsOf
 * from the units' x positions, so it must see the final layout.
 */
#include "layout/vertical/vertical_layout_dump.h"

#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_engine.h"
#include "core/utils/task_wait.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// Column positions compared at 1/1000 px: boxes of one column share their
// left edge exactly, but centred images come out of a division.
qint64 columnKey(double x)
{
    // Rounding rather than truncating gives 99.9996 and 100.0004 the same key, 100000.
    return qint64(std::llround(x * 1000.0));
}

} // namespace

QString VerticalLayoutDump::kindOf(const VerticalTextUnit &unit)
{
    // The first match wins, so a unit that answers to several of these tests is named by the
    // earliest one.
    if (unit.isImage())
        return QStringLiteral("image");
    if (unit.isLineBreak())
        return QStringLiteral("break");
    if (unit.isPlaceholder())
        return QStringLiteral("placeholder");
    if (unit.isUprightPair)
        return QStringLiteral("upright-pair");
    if (unit.isRotatedRun)
        return QStringLiteral("rotated-run");
    return QStringLiteral("glyph");
}

std::vector<int> VerticalLayoutDump::columnsOf(const std::vector<VerticalTextUnit> &units, double columnWidth)
{
    auto columnX = [&](const VerticalTextUnit &unit) {
        if (!unit.isImage())
            return unit.rect.left();
        // An image may be wider or narrower than its column, so its centre is used: with
        // columnWidth 30, a centre at 115 gives 100, the left edge of the glyphs in that column.
        return unit.rect.center().x() - columnWidth / 2.0;
    };
    // Descending order makes index 0 the rightmost column, where vertical text begins: for left
    // edges 300, 270 and 240, a unit at 270 is in column 1.
    std::map<int, std::set<qint64, std::greater<>>> columnsByPage;
    for (const VerticalTextUnit &unit : units) {
        if (!unit.isFullPageImage())
            columnsByPage[unit.pageIndex].insert(columnKey(columnX(unit)));
    }
    std::vector<int> out;
    out.reserve(units.size());
    for (const VerticalTextUnit &unit : units) {
        // Such images were left out of the sets above, so a lookup would find no key for them.
        if (unit.isFullPageImage()) {
            out.push_back(0);
            continue;
        }
        const auto &columns = columnsByPage[unit.pageIndex];
        // find() succeeds because the first loop inserted a key computed by the same columnX;
        // changing one use without the other would break the index.
        out.push_back(int(std::distance(columns.begin(), columns.find(columnKey(columnX(unit))))));
    }
    return out;
}

std::optional<QSizeF> VerticalLayoutDump::parseSize(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+(?:\\.\\d+)?)x(\\d+(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const double width = match.captured(1).toDouble();
    const double height = match.captured(2).toDouble();
    // The pattern already excludes signs, but "0x100" matches it and is turned away here.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    return QSizeF(width, height);
}

void VerticalLayoutDump::write(EpubV2Resolver &resolver, const std::optional<QString> &chapterPath,
                               const QSizeF &pageSize, const std::function<void(const QString &)> &writeLine,
                               const std::function<void(const QString &)> &warn)
{
    const double fontSize = kFontSize;
    const double allowance = 0.4 * fontSize;
    // A font size of 20 would give 8 + 20 + 2 = 30. Image columns line up with glyph columns only
    // while this equals the pitch the engine uses.
    const double columnWidth = allowance + fontSize + 2.0;
    VerticalLayoutEngine engine;

    const QStringList chapters = chapterPath ? QStringList{*chapterPath} : resolver.spine();
    for (const QString &chapter : chapters) {
        std::shared_ptr<const EpubNode> root;
        try {
            root = resolver.getChapter(chapter);
        } catch (const ChapterNotFoundError &error) {
            // A chapter asked for by name is an error that ends the dump; one met while walking
            // the spine is reported and skipped, so the rest still gets written.
            if (chapterPath)
                throw std::runtime_error(error.message().toStdString());
            warn(QStringLiteral("Failed to lay out chapter %1: %2").arg(chapter, error.message()));
            continue;
        }
        // A chapter without a root yields neither lines nor a warning.
        if (!root)
            continue;

        VerticalLayoutEngine::UnitList units;
        auto layout = [&] {
            engine.layoutChapter(chapter, units, resolver.archive, *root, kLineHeight, fontSize, pageSize.height(),
                                 pageSize.width(), allowance);
        };
        layout();
        // Real image sizes change the layout, as in the view.
        const bool hasUndecoded = std::any_of(units.begin(), units.end(), [](const VerticalTextUnit &unit) {
            return unit.picture && unit.picture->awaitsDecode();
        });
        if (hasUndecoded) {
            // Decoding has to finish before the second pass, which would otherwise still work
            // without the real sizes.
            waitForTask(engine.decodeImages(units));
            layout();
        }

        const std::vector<int> columns = columnsOf(units, columnWidth);
        const std::string chapterText = chapter.toStdString();
        for (size_t i = 0; i < units.size(); ++i) {
            const VerticalTextUnit &unit = units[i];
            // ordered_json keeps keys in the order assigned below, where the plain json type would
            // sort them.
            nlohmann::ordered_json line;
            line["chapter"] = chapterText;
            line["page"] = unit.pageIndex;
            line["column"] = columns[i];
            line["text"] = unit.text.toStdString();
            line["nodeId"] = unit.nodeId.toStdString();
            line["offset"] = unit.offset;
            line["kind"] = kindOf(unit).toStdString();
            line["x"] = unit.rect.left();
            line["y"] = unit.rect.top();
            line["w"] = unit.rect.width();
            line["h"] = unit.rect.height();
            // dump() without an indent stays on one line and escapes line feeds inside the text,
            // so each unit is exactly one line.
            writeLine(QString::fromStdString(line.dump()));
        }
    }
}

int VerticalLayoutDump::run(QStringList args, const std::function<void(EpubV2Resolver &, const QString &)> &loadBook,
                            const std::function<void(const QString &)> &writeLine,
                            const std::function<void(const QString &)> &warn)
{
    QSizeF size(800, 1000);
    const qsizetype sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt >= 0) {
        // A missing value after --size is treated like a malformed one.
        const std::optional<QSizeF> parsed =
            sizeAt + 1 < args.size() ? parseSize(args.at(sizeAt + 1)) : std::nullopt;
        if (!parsed)
            return 2;
        size = *parsed;
        // Removing the option with its value leaves just the book and an optional chapter, so
        // --size may stand anywhere among them.
        args.remove(sizeAt, 2);
    }
    if (args.isEmpty() || args.size() > 2)
        return 2;
    EpubV2Resolver resolver;
    // Outside the try block: whatever loadBook throws goes on to the caller instead of becoming
    // exit code 1.
    loadBook(resolver, args.at(0));
    const std::optional<QString> chapter = args.size() == 2 ? std::optional<QString>(args.at(1)) : std::nullopt;
    try {
        write(resolver, chapter, size, writeLine, warn);
    } catch (const std::exception &error) {
        warn(QStringLiteral("Failed to lay out chapter: ") + QString::fromUtf8(error.what()));
        // 1 means the layout failed and 2 a usage error; spine chapters that were only warned
        // about still end in 0.
        return 1;
    }
    return 0;
}
