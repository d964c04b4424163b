/*
 * Wraps a Poppler document: opens and unlocks it, renders its pages to images, and turns its text,
 * outline and links into the program's own records. open() and openBytes() both end in _adopt(),
 * which installs a document even when it is still locked; unlock() can then be tried, and until it
 * succeeds the page methods answer empty results. Pages are loaded afresh by each call and
 * released at its end. Poppler measures y down from the page top while the records measure y up,
 * so text boxes, links and destinations are all flipped on the way out.
 */
#include "pdf/pdf_engine.h"

#include <poppler-qt6.h>

#include "pdf/pdf_page_text_builder.h"
#include "pdf/pdf_picture_coverage.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>

#include <cmath>

PdfEngine::PdfEngine() = default;
PdfEngine::~PdfEngine() = default;

bool PdfEngine::_adopt(std::unique_ptr<Poppler::Document> document, const QByteArray &password)
{
    if (!document) {
        _error = QStringLiteral("it is damaged or not a PDF");
        return false;
    }
    // The loader already had the password; this is a second try for a document that came back
    // locked. A password that fails here does not fail the opening: the document is still
    // installed, and isLocked() tells the caller.
    if (document->isLocked() && !password.isEmpty())
        document->unlock(password, password);
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    document->setPaperColor(Qt::white);
    _document = std::move(document);
    _error.clear();
    return true;
}

bool PdfEngine::open(const QString &path, const QByteArray &password)
{
    // The earlier document goes first, so a failed opening leaves no document rather than the old
    // one.
    close();
    const QFileInfo info(path);
    if (!info.exists()) {
        _error = QStringLiteral("the file does not exist");
        return false;
    }
    if (!info.isReadable()) {
        _error = QStringLiteral("the file cannot be read");
        return false;
    }
    return _adopt(Poppler::Document::load(path, password, password), password);
}

bool PdfEngine::openBytes(const QByteArray &bytes, const QByteArray &password)
{
    close();
    return _adopt(Poppler::Document::loadFromData(bytes, password, password), password);
}

void PdfEngine::close()
{
    // Leaves _error alone: only _adopt() clears it, once a new document is in place.
    _document.reset();
}

bool PdfEngine::isLocked() const
{
    return _document && _document->isLocked();
}

int PdfEngine::pageCount() const
{
    // Zero for a closed or locked document lets pageSizePoints(), renderPage() and pageText() use
    // one range check as their whole guard: no index passes it, so _document is not dereferenced
    // when null.
    if (!_document || _document->isLocked())
        return 0;
    return std::max(0, _document->numPages());
}

QSizeF PdfEngine::pageSizePoints(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return {};
    return page->pageSizeF();
}

QImage PdfEngine::renderPage(int pageIndex, int pixelWidth, int maxPixelHeight) const
{
    if (pixelWidth <= 0 || pageIndex < 0 || pageIndex >= pageCount())
        return {};
    QSizeF size;
    const std::unique_ptr<Poppler::Page> page = _sizedPage(pageIndex, &size);
    if (!page)
        return {};
    const double scale = pixelWidth / size.width(); // pixels per point
    // For a 612 x 792 page and pixelWidth 1224 the scale is 2, the height 1584 and the resolution
    // 144 dpi. A maxPixelHeight of 1000 then keeps the top 1000 rows at the same scale instead of
    // shrinking the page.
    double height = std::round(size.height() * scale);
    if (maxPixelHeight > 0)
        height = std::min(height, double(maxPixelHeight));
    // The cap at 1e6 comes before the cast, because converting a double outside the range of int
    // is undefined. The lower bound gives a very flat page at least one row.
    const int pixelHeight = std::max(1, int(std::min(height, 1e6)));
    const double dpi = 72.0 * scale;
    // Only the asked rectangle is rendered, so a cut height allocates no more.
    const QImage rendered = page->renderToImage(dpi, dpi, 0, 0, pixelWidth, pixelHeight);
    if (rendered.isNull())
        return {};
    // Drawing over a white image settles any transparent pixel of the render to opaque white.
    QImage out(rendered.size(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, rendered);
    painter.end();
    return out;
}

QString PdfEngine::pageText(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    return page ? page->text(QRectF()) : QString();
}

namespace {

// Depth starts at 0, so entries are collected at depths 0 to 63; an entry at depth 63 is kept
// without its children.
constexpr int kMaxOutlineDepth = 64;
// Counts entries over the whole tree, not per level.
constexpr int kMaxOutlineEntries = 100000;

// A poppler box (points, y down from the page top) in page-text terms (y up).
PdfTextRect toYUp(const QRectF &box, double pageHeight)
{
    // On a 792-point page a box reaching from 100 down to 112 becomes 692 and 680, so the top edge
    // is now the larger number.
    return {box.left(), pageHeight - box.top(), box.right(), pageHeight - box.bottom()};
}

QString destinationKind(Poppler::LinkDestination::Kind kind)
{
    switch (kind) {
    case Poppler::LinkDestination::destXYZ: return QStringLiteral("XYZ");
    case Poppler::LinkDestination::destFit: return QStringLiteral("Fit");
    case Poppler::LinkDestination::destFitH: return QStringLiteral("FitH");
    case Poppler::LinkDestination::destFitV: return QStringLiteral("FitV");
    case Poppler::LinkDestination::destFitR: return QStringLiteral("FitR");
    case Poppler::LinkDestination::destFitB: return QStringLiteral("FitB");
    case Poppler::LinkDestination::destFitBH: return QStringLiteral("FitBH");
    case Poppler::LinkDestination::destFitBV: return QStringLiteral("FitBV");
    }
    return QStringLiteral("XYZ");
}

} // namespace

std::optional<QByteArray> PdfEngine::unlock(const QString &password)
{
    if (!_document)
        return std::nullopt;
    // Nothing is left to test on an unlocked document, so the UTF-8 form is answered without being
    // checked.
    if (!_document->isLocked())
        return password.toUtf8();
    // UTF-8 goes first. For "é" the candidates are the bytes C3 A9 and then E9; for plain ASCII
    // both forms are equal and only one is tried.
    QList<QByteArray> candidates{password.toUtf8()};
    // A text outside Latin-1 has no Latin-1 form worth trying.
    bool latin1 = true;
    for (const QChar c : password)
        latin1 = latin1 && c.unicode() < 0x100;
    if (latin1 && password.toLatin1() != candidates.front())
        candidates.append(password.toLatin1());
    for (const QByteArray &bytes : candidates) {
        // unlock() answers true while the document stays locked: isLocked() tells.
        _document->unlock(bytes, QByteArray());
        if (!_document->isLocked())
            return bytes;
        _document->unlock(QByteArray(), bytes);
        if (!_document->isLocked())
            return bytes;
    }
    return std::nullopt;
}

QString PdfEngine::title() const
{
    if (!_document || _document->isLocked())
        return {};
    return _document->info(QStringLiteral("Title")).trimmed();
}

QString PdfEngine::producer() const
{
    if (!_document || _document->isLocked())
        return {};
    // The line break stays when an entry is missing, so an absent Producer leaves an empty first
    // line ahead of the Creator.
    return _document->info(QStringLiteral("Producer")).trimmed() + QLatin1Char('\n')
        + _document->info(QStringLiteral("Creator")).trimmed();
}

std::unique_ptr<Poppler::Page> PdfEngine::_sizedPage(int pageIndex, QSizeF *size) const
{
    // Callers must have made sure that a document is open, since _document is dereferenced
    // unchecked.
    std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return nullptr;
    *size = page->pageSizeF();
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones. renderPage() and render() divide by this size.
    if (!(size->width() > 0) || !(size->height() > 0))
        return nullptr;
    return page;
}

bool PdfEngine::fitsRenderLimits(QSize pixelSize)
{
    // The area limit bites before the side limit does on both axes: 16384 x 3906 is 63,995,904
    // pixels and passes, 16384 x 3907 is 64,012,288 and does not.
    return !pixelSize.isEmpty() && pixelSize.width() <= kMaxRenderSide && pixelSize.height() <= kMaxRenderSide
        && qint64(pixelSize.width()) * pixelSize.height() <= kMaxRenderPixels;
}

QList<PdfPageSlot> PdfEngine::enumeratePages() const
{
    if (!_document || _document->isLocked())
        return {};
    const int claimed = std::clamp(_document->numPages(), 0, kMaxPages);
    QList<std::optional<QSizeF>> loaded;
    for (int i = 0; i < claimed; ++i) {
        const std::unique_ptr<Poppler::Page> page(_document->page(i));
        const QSizeF size = page ? page->pageSizeF() : QSizeF();
        // A page that loads but has no positive size counts as not loaded, in line with
        // _sizedPage(), which would refuse to render it.
        loaded.append(page && size.width() > 0 && size.height() > 0 ? std::optional(size) : std::nullopt);
    }
    return settlePages(loaded);
}

QList<PdfPageSlot> PdfEngine::settlePages(const QList<std::optional<QSizeF>> &loaded)
{
    QList<PdfPageSlot> found;
    // The length of the list up to the last readable page. For sizes A, nothing, B, nothing it
    // ends at 3: A, an unreadable slot of size A, then B stay, and the fourth slot is cut by the
    // resize. With no readable page it stays 0 and the list comes out empty.
    qsizetype kept = 0;
    QSizeF previous(612, 792);
    for (const std::optional<QSizeF> &size : loaded) {
        if (size) {
            previous = *size;
            found.append({*size, true});
            kept = found.size();
        } else {
            found.append({previous, false});
        }
    }
    found.resize(kept);
    return found;
}

QImage PdfEngine::render(int pageIndex, QSize pixelSize, const QColor &background, bool annotations)
{
    // Only a negative index is refused here; one past the end is left to _sizedPage(), which
    // answers null when the page cannot be loaded.
    if (!_document || _document->isLocked() || pageIndex < 0 || !fitsRenderLimits(pixelSize))
        return {};
    QSizeF size;
    const std::unique_ptr<Poppler::Page> page = _sizedPage(pageIndex, &size);
    if (!page)
        return {};
    // Paper colour and the annotation hint belong to the document, not to the page, so they are
    // set again for each render and must be in place before renderToImage().
    _document->setPaperColor(background);
    _document->setRenderHint(Poppler::Document::HideAnnotations, !annotations);
    // Each axis gets its own resolution, so the page is stretched to the asked size whatever its
    // proportions: 612 x 792 points at 1224 x 792 pixels renders at 144 by 72 dpi.
    const double dpiX = 72.0 * pixelSize.width() / size.width();
    const double dpiY = 72.0 * pixelSize.height() / size.height();
    QImage rendered = page->renderToImage(dpiX, dpiY, 0, 0, pixelSize.width(), pixelSize.height());
    if (rendered.isNull())
        return {};
    if (rendered.size() != pixelSize) {
        // Rounding inside the engine may leave a pixel short; keep the asked size.
        QImage sized(pixelSize, QImage::Format_ARGB32_Premultiplied);
        // A row or column the render did not fill shows the background instead of uninitialised
        // memory.
        sized.fill(background);
        QPainter painter(&sized);
        painter.drawImage(0, 0, rendered);
        painter.end();
        return sized;
    }
    // Opaque RGB32 (0xffRRGGBB) is already premultiplied: relabel, no copy.
    if (rendered.format() == QImage::Format_RGB32)
        rendered.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return rendered.format() == QImage::Format_ARGB32_Premultiplied
        ? rendered
        : rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

double PdfEngine::pictureCoverage(int pageIndex)
{
    if (!_document || _document->isLocked() || pageIndex < 0)
        return 0;
    QSizeF size;
    const std::unique_ptr<Poppler::Page> page = _sizedPage(pageIndex, &size);
    if (!page)
        return 0;
    // Only the QPainter backend plays a page into a painter; renders keep
    // the other one.
    const Poppler::Document::RenderBackend backend = _document->renderBackend();
    _document->setRenderBackend(Poppler::Document::QPainterBackend);
    const double coverage = measurePdfPictureCoverage(*page);
    // The backend is a setting of the whole document, so without this step later renders would go
    // through QPainter too.
    _document->setRenderBackend(backend);
    return coverage;
}

std::optional<PdfPageText> PdfEngine::loadPageText(int pageIndex) const
{
    if (!_document || _document->isLocked() || pageIndex < 0)
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return std::nullopt;
    // One page height serves to flip each word and character box below.
    const double height = page->pageSizeF().height();
    const std::vector<std::unique_ptr<Poppler::TextBox>> boxes = page->textList();
    QList<PdfTextWord> words;
    words.reserve(int(boxes.size()));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Poppler::TextBox &box = *boxes[i];
        PdfTextWord word;
        word.text = box.text();
        word.bounds = toYUp(box.boundingBox(), height);
        // Counts code points, not UTF-16 units: a letter followed by an emoji is three units but
        // two characters, so two boxes are asked for. A surrogate without its partner counts as
        // one.
        int characters = 0;
        for (int c = 0; c < word.text.size(); ++c) {
            if (word.text[c].isHighSurrogate() && c + 1 < word.text.size() && word.text[c + 1].isLowSurrogate())
                ++c;
            ++characters;
        }
        word.charBoxes.reserve(characters);
        for (int c = 0; c < characters; ++c)
            word.charBoxes.append(toYUp(box.charBoundingBox(c), height));
        word.spaceAfter = box.hasSpaceAfter();
        // Words of a line are chained; a line ends where the chain does not
        // continue with the next word in reading order.
        const Poppler::TextBox *next = box.nextWord();
        // Comparing pointers rather than texts keeps a repeated word from passing for the next
        // one. The last box ends its line whatever its chain says.
        word.endsLine = !next || i + 1 == boxes.size() || next != boxes[i + 1].get();
        words.append(std::move(word));
    }
    return buildPdfPageText(pageIndex + 1, words);
}

namespace {

// Turns a Poppler target into page number, kind and parameters in points, for both outline() and
// links(). Answers nothing when the page number lies outside the document.
std::optional<PdfDestination> toDestination(const Poppler::LinkDestination &source, Poppler::Document &document)
{
    const int pageNumber = source.pageNumber();
    if (pageNumber < 1 || pageNumber > document.numPages())
        return std::nullopt;
    // This size scales the coordinates when the target page cannot be loaded, so the destination
    // survives with its page number.
    QSizeF size(612, 792);
    if (const std::unique_ptr<Poppler::Page> page(document.page(pageNumber - 1)); page)
        size = page->pageSizeF();
    // The engine gives normalised coordinates, y down; destinations speak points, y up.
    const double w = size.width();
    const double h = size.height();
    PdfDestination destination;
    destination.pageNumber = pageNumber;
    destination.kind = destinationKind(source.kind());
    switch (source.kind()) {
    case Poppler::LinkDestination::destXYZ:
        // On a 612 x 792 page, left 0.1 and top 0.25 become x 61.2 and y 594. The zoom is passed
        // on as it comes.
        destination.parameters = {source.left() * w, (1 - source.top()) * h, source.zoom()};
        break;
    case Poppler::LinkDestination::destFitH:
    case Poppler::LinkDestination::destFitBH:
        destination.parameters = {(1 - source.top()) * h};
        break;
    case Poppler::LinkDestination::destFitV:
    case Poppler::LinkDestination::destFitBV:
        destination.parameters = {source.left() * w};
        break;
    case Poppler::LinkDestination::destFitR:
        // The order is left, bottom, right, top, which after the flip puts the lower y before the
        // higher one.
        destination.parameters = {source.left() * w, (1 - source.bottom()) * h, source.right() * w,
                                  (1 - source.top()) * h};
        break;
    // Fit and FitB show a whole page or its contents, so they carry no position and the parameters
    // stay empty.
    default:
        break;
    }
    return destination;
}

// Walks the tree depth first, and each node is complete with its children before it is appended.
// The budget is passed by reference, so all branches draw on the same count and a wide tree is
// bounded as well as a deep one.
void collectOutline(const QVector<Poppler::OutlineItem> &items, Poppler::Document &document, int depth,
                    int &budget, QList<PdfOutlineNode> &out)
{
    for (const Poppler::OutlineItem &item : items) {
        // Null items cost no budget. Once it is spent, the remaining siblings are skipped at each
        // level, and what was collected so far is kept.
        if (item.isNull() || budget <= 0)
            continue;
        --budget;
        PdfOutlineNode node;
        node.title = item.name();
        // An entry that points into another file keeps its title and children but gets no
        // destination, because its page number would be read against this document.
        if (const QSharedPointer<const Poppler::LinkDestination> destination = item.destination();
            destination && item.externalFileName().isEmpty())
            node.destination = toDestination(*destination, document);
        // A deeper tree than any book needs is a malformed (or looping) one.
        if (depth + 1 < kMaxOutlineDepth && item.hasChildren())
            collectOutline(item.children(), document, depth + 1, budget, node.children);
        out.append(std::move(node));
    }
}

} // namespace

QList<PdfOutlineNode> PdfEngine::outline() const
{
    QList<PdfOutlineNode> nodes;
    if (!_document || _document->isLocked())
        return nodes;
    int budget = kMaxOutlineEntries;
    collectOutline(_document->outline(), *_document, 0, budget, nodes);
    return nodes;
}

QList<PdfLink> PdfEngine::links(int pageIndex) const
{
    QList<PdfLink> out;
    if (!_document || _document->isLocked() || pageIndex < 0)
        return out;
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return out;
    const QSizeF size = page->pageSizeF();
    for (const std::unique_ptr<Poppler::Link> &link : page->links()) {
        PdfLink item;
        // Normalising orders the edges whichever way the rectangle was given, so left is not
        // beyond right and, after the flip below, top is not below bottom.
        const QRectF area = link->linkArea().normalized();
        item.left = area.left() * size.width();
        item.right = area.right() * size.width();
        item.top = (1 - area.top()) * size.height();
        item.bottom = (1 - area.bottom()) * size.height();
        // The link type decides the cast, so each static_cast is valid only under its own check.
        // Links into other files, links without a valid target page, empty addresses and other
        // link types are left out.
        if (link->linkType() == Poppler::Link::Goto) {
            const auto &go = static_cast<const Poppler::LinkGoto &>(*link);
            if (go.isExternal())
                continue;
            item.destination = toDestination(go.destination(), *_document);
            if (!item.destination)
                continue;
        } else if (link->linkType() == Poppler::Link::Browse) {
            item.url = static_cast<const Poppler::LinkBrowse &>(*link).url();
            if (item.url.isEmpty())
                continue;
        } else {
            continue;
        }
        out.append(std::move(item));
    }
    return out;
}
