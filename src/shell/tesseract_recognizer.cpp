/*
 * Turns an image into text lines with Tesseract. A recognition first makes sure the one-time probe
 * has run, converts the image to grey, picks the languages from the caller's codes or the detected
 * script, and takes the calling thread's cached instance for them. It then walks the result symbol
 * by symbol, gathers the symbols into lines with boxes as fractions of the image, and passes each
 * line to OcrLineBuilder. Threads share the probe's results, which stay fixed afterwards, and the
 * set of logged codes, which a mutex guards.
 */
#include "shell/tesseract_recognizer.h"

#include "core/utils/log_categories.h"
#include "shell/ocr_line_builder.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

// Tried in this order when deciding whether Tesseract can start at all.
const char *const startLanguages[] = {"eng", "jpn", "chi_sim", "chi_tra", "kor", "jpn_vert"};

using ApiCache = std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>>;

// One Tesseract instance per data folder and language set, per pool thread:
// an instance is not safe to share between threads, and loading the models
// again for every call would cost more than recognising a line.
ApiCache &threadApis()
{
    thread_local ApiCache apis;
    return apis;
}

tesseract::TessBaseAPI *threadApi(const QByteArray &dataPath, const QString &languages,
                                  tesseract::OcrEngineMode mode, QString *error)
{
    // The engine mode is part of the key because script detection and recognition start Tesseract
    // with different engines. With no data path, Japanese and English give "|jpn+eng|1".
    const std::string key = dataPath.toStdString() + '|' + languages.toStdString() + '|' + std::to_string(mode);
    ApiCache &apis = threadApis();
    auto found = apis.find(key);
    if (found != apis.end())
        return found->second.get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray languageBytes = languages.toUtf8();
    // Init returns 0 on success, and a null path leaves the folder to Tesseract. A failed instance
    // is not cached, so the next call tries again.
    if (api->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), languageBytes.constData(), mode) != 0) {
        *error = QStringLiteral("Tesseract could not start with the languages ") + languages;
        return nullptr;
    }
    // Tesseract's progress notes ("Too few characters") are of no use to the reader.
    api->SetVariable("debug_file", "/dev/null");
    // The cache keeps ownership: the pointer is good while this thread lives and must be neither
    // deleted nor passed to another thread.
    return apis.emplace(key, std::move(api)).first->second.get();
}

// Turns a pixel box with rows counted from the top into fractions with y growing upwards, so y is
// the lower edge. In a 200x100 image, left 20, top 10, right 60, bottom 30 becomes x 0.1, y 0.7,
// width 0.2, height 0.2.
QRectF normalised(int left, int top, int right, int bottom, double width, double height)
{
    return QRectF(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
}

// Tesseract gives the symbols of a vertical line boxes without width (in a
// rotated frame). Such a box is no box; when a line taller than wide has
// none, its symbols share its height evenly, top to bottom.
void settleVerticalBoxes(OcrLine &line)
{
    bool anyBox = false;
    for (OcrSymbol &symbol : line.symbols) {
        if (symbol.box && (symbol.box->width() <= 0 || symbol.box->height() <= 0))
            symbol.box.reset();
        anyBox = anyBox || symbol.box.has_value();
    }
    // One usable box is enough to leave the line alone; its other symbols then stay without a box.
    // The test for an empty line also keeps the division below from dividing by zero.
    if (anyBox || line.symbols.isEmpty() || line.box.height() <= line.box.width())
        return;
    // A line from y 0.2 with height 0.6 and three symbols has step 0.2 and top 0.8, so the boxes
    // start at y 0.6, 0.4 and 0.2.
    const double step = line.box.height() / line.symbols.size();
    double top = line.box.bottom(); // the upper edge: y grows upwards
    for (OcrSymbol &symbol : line.symbols) {
        symbol.box = QRectF(line.box.x(), top - step, line.box.width(), step);
        top -= step;
    }
}

// Takes ownership of text that Tesseract allocated with new[], hence delete[]. Null gives an empty
// string.
QString takeText(char *text)
{
    const QString result = QString::fromUtf8(text);
    delete[] text;
    return result;
}

} // namespace

TesseractRecognizer::TesseractRecognizer(QObject *parent)
    : QObject(parent)
    , _dataPath(qgetenv("TESSDATA_PREFIX"))
{
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp raises to 1.
    // Six cores give 3 threads, sixteen give 4.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
    _pool.setMaxThreadCount(threads);
}

// Concurrent callers block in call_once until the first has finished. The results are written
// nowhere else, so they can be read without a lock once this returns.
void TesseractRecognizer::_probe() const
{
    // Starting Tesseract loads a language model (a few hundred ms): it is
    // done at the first question, not when a window is made.
    std::call_once(_probeOnce, [this] {
        tesseract::TessBaseAPI api;
        for (const char *language : startLanguages) {
            if (api.Init(_dataPath.isEmpty() ? nullptr : _dataPath.constData(), language, tesseract::OEM_LSTM_ONLY) == 0) {
                std::vector<std::string> languages;
                api.GetAvailableLanguagesAsVector(&languages);
                // The list covers the whole data folder, not just the language that started, and
                // may include "osd", which other methods look for or skip.
                for (const std::string &name : languages)
                    _installed.append(QString::fromStdString(name));
                _available = true;
                break;
            }
        }
        api.End();
        if (!_available) {
            _unavailableReason = QStringLiteral("Tesseract could not start with any installed language (data folder: ")
                                 + (_dataPath.isEmpty() ? QStringLiteral("Tesseract's default") : QString::fromLocal8Bit(_dataPath))
                                 + QStringLiteral(")");
            qCWarning(lcShell).noquote() << QStringLiteral("Text recognition unavailable: ") + _unavailableReason;
        }
        // Set last, and also after a failure, so whoever sees hasProbed() true finds the other
        // results complete.
        _probed = true;
    });
}

bool TesseractRecognizer::isAvailable() const
{
    _probe();
    return _available;
}

QString TesseractRecognizer::unavailableReason() const
{
    _probe();
    return _unavailableReason;
}

QStringList TesseractRecognizer::installedLanguages() const
{
    _probe();
    return _installed;
}

TesseractRecognizer::~TesseractRecognizer()
{
    // Running tasks may still use _loggedMutex and _loggedCodes, which are declared after _pool
    // and so destroyed before the pool's own destructor could wait.
    _pool.waitForDone();
}

TesseractRecognizer &TesseractRecognizer::shared()
{
    // Made once, owned by the application so that its pool is drained
    // before the application goes.
    static TesseractRecognizer *recognizer = new TesseractRecognizer(QCoreApplication::instance());
    return *recognizer;
}

QStringList TesseractRecognizer::tesseractLanguages(const QStringList &codes, const QStringList &installed,
                                                    QStringList *dropped)
{
    QStringList names;
    for (const QString &code : codes) {
        // Case and separator are evened out, so "zh_TW" is compared as "zh-tw".
        const QString lower = code.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        // The traditional Chinese tests must come before the general one, whose "zh-" prefix would
        // also match "zh-hant" and "zh-tw". An unknown code leaves this list empty and counts as
        // dropped.
        QStringList wanted;
        if (lower == QLatin1String("en") || lower.startsWith(QLatin1String("en-")))
            wanted = {QStringLiteral("eng")};
        else if (lower == QLatin1String("ja") || lower.startsWith(QLatin1String("ja-")))
            wanted = {QStringLiteral("jpn"), QStringLiteral("jpn_vert")};
        else if (lower == QLatin1String("zh-hant") || lower.startsWith(QLatin1String("zh-hant-")) || lower == QLatin1String("zh-tw")
                 || lower == QLatin1String("zh-hk") || lower == QLatin1String("zh-mo"))
            wanted = {QStringLiteral("chi_tra")};
        else if (lower == QLatin1String("zh") || lower.startsWith(QLatin1String("zh-")))
            wanted = {QStringLiteral("chi_sim")};
        else if (lower == QLatin1String("ko") || lower.startsWith(QLatin1String("ko-")))
            wanted = {QStringLiteral("kor")};
        bool any = false;
        for (const QString &name : wanted) {
            if (installed.contains(name)) {
                any = true;
                // Several codes can lead to one name: "en-US" and "en-GB" add eng once.
                if (!names.contains(name))
                    names.append(name);
            }
        }
        // A code is dropped only when none of its names is installed; "ja" with jpn but no
        // jpn_vert still counts as served.
        if (!any && dropped)
            dropped->append(code);
    }
    // English goes last to keep the caller's preference order. An empty list stays empty, which
    // sends _languagesFor() on to script detection.
    if (!names.isEmpty() && !names.contains(QStringLiteral("eng")) && installed.contains(QStringLiteral("eng")))
        names.append(QStringLiteral("eng"));
    return names;
}

// An empty or unlisted script falls to eng. "Han" with only chi_tra and eng installed gives those
// two, in that order.
QStringList TesseractRecognizer::languagesForScript(const QString &script, const QStringList &installed)
{
    QStringList wanted;
    if (script == QLatin1String("Japanese") || script == QLatin1String("Hiragana") || script == QLatin1String("Katakana"))
        wanted = {QStringLiteral("jpn"), QStringLiteral("jpn_vert"), QStringLiteral("eng")};
    else if (script == QLatin1String("Han"))
        wanted = {QStringLiteral("chi_sim"), QStringLiteral("chi_tra"), QStringLiteral("eng")};
    else if (script == QLatin1String("Hangul") || script == QLatin1String("Korean"))
        wanted = {QStringLiteral("kor"), QStringLiteral("eng")};
    else
        wanted = {QStringLiteral("eng")};
    QStringList names;
    for (const QString &name : wanted)
        if (installed.contains(name))
            names.append(name);
    if (names.isEmpty() && !installed.isEmpty()) {
        // No data for that script: whatever is there beats nothing.
        for (const QString &name : installed)
            if (name != QLatin1String("osd")) {
                // "osd" is passed over because it holds data for detecting orientation and script,
                // not for reading text.
                names.append(name);
                break;
            }
    }
    // Still empty when at most "osd" is installed; recognize() reports that as an error.
    return names;
}

QStringList TesseractRecognizer::_languagesFor(const QImage &grey, const QStringList &codes)
{
    if (!codes.isEmpty()) {
        QStringList dropped;
        const QStringList names = tesseractLanguages(codes, _installed, &dropped);
        // Several pool threads may get here at once. The set limits the warning to one per code
        // for the recogniser's lifetime.
        QMutexLocker lock(&_loggedMutex);
        for (const QString &code : dropped) {
            if (!_loggedCodes.contains(code)) {
                _loggedCodes.insert(code);
                qCWarning(lcShell).noquote() << QStringLiteral("Text recognition: no installed data for \"%1\"; it is left out").arg(code);
            }
        }
        if (!names.isEmpty())
            return names;
    }
    QString script;
    if (_installed.contains(QStringLiteral("osd"))) {
        QString error;
        // Script detection needs the older engine, unlike the LSTM recognition. If it cannot
        // start, script stays empty and English is preferred.
        if (tesseract::TessBaseAPI *osd = threadApi(_dataPath, QStringLiteral("osd"), tesseract::OEM_TESSERACT_ONLY, &error)) {
            // The row length is passed separately because QImage pads rows to four bytes: 101 grey
            // pixels usually take 104.
            osd->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
            osd->SetSourceResolution(300);
            int degrees = 0;
            float orientationConfidence = 0;
            const char *scriptName = nullptr;
            float scriptConfidence = 0;
            if (osd->DetectOrientationScript(&degrees, &orientationConfidence, &scriptName, &scriptConfidence) && scriptName)
                script = QString::fromUtf8(scriptName);
            // Clear() drops the image and results but keeps the loaded model for this thread's
            // next call.
            osd->Clear();
        }
    }
    return languagesForScript(script, _installed);
}

TesseractRecognizer::Outcome TesseractRecognizer::recognize(const QImage &image, const QStringList &languageCodes)
{
    // Tesseract's own OpenMP threads only slow it down beside the pool's
    // (tens of times on a loaded machine). Its parallel loops name their
    // thread count, which overrides omp_set_num_threads; no active level
    // makes every region run on the calling thread. OMP_THREAD_LIMIT would
    // do the same but is read before main.
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);

    Outcome outcome;
    if (!isAvailable()) {
        outcome.error = _unavailableReason;
        return outcome;
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) {
        outcome.error = QStringLiteral("Could not convert the image to grey");
        return outcome;
    }
    const QStringList languages = _languagesFor(grey, languageCodes);
    if (languages.isEmpty()) {
        outcome.error = QStringLiteral("No recognition language is installed");
        return outcome;
    }
    QString error;
    // Tesseract takes several languages joined by "+", such as "jpn+jpn_vert+eng".
    tesseract::TessBaseAPI *api = threadApi(_dataPath, languages.join(QLatin1Char('+')), tesseract::OEM_LSTM_ONLY, &error);
    if (!api) {
        outcome.error = error;
        return outcome;
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        outcome.error = QStringLiteral("Tesseract could not recognise the image");
        return outcome;
    }

    const double width = grey.width();
    const double height = grey.height();
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    // A page without text ends with no lines and no error.
    bool more = it && !it->Empty(tesseract::RIL_SYMBOL);
    while (more) {
        OcrLine line;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            line.box = normalised(left, top, right, bottom, width, height);
        // Tesseract gives a percentage: 87 becomes 0.87.
        line.confidence = std::clamp(double(it->Confidence(tesseract::RIL_TEXTLINE)) / 100.0, 0.0, 1.0);
        // The test comes at the end because the first symbol itself begins a line; tested first,
        // the loop would never take it. It stops with the iterator on the next line's first
        // symbol, where the outer loop goes on.
        do {
            if (!it->Empty(tesseract::RIL_SYMBOL)) {
                OcrSymbol symbol;
                symbol.startsWord = it->IsAtBeginningOf(tesseract::RIL_WORD);
                symbol.text = takeText(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                if (it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
                    symbol.box = normalised(left, top, right, bottom, width, height);
                line.symbols.append(symbol);
            }
            more = it->Next(tesseract::RIL_SYMBOL);
        } while (more && !it->IsAtBeginningOf(tesseract::RIL_TEXTLINE));
        // Must run before build(), so that the builder gets the shared-out boxes of a vertical
        // line.
        settleVerticalBoxes(line);
        const QVariantMap built = OcrLineBuilder::build(line);
        if (!built.isEmpty() && !built.value(QStringLiteral("text")).toString().trimmed().isEmpty())
            outcome.lines.append(built);
    }
    // The iterator points into results that Clear() frees, so it has to go first.
    it.reset();
    api->Clear();
    return outcome;
}
