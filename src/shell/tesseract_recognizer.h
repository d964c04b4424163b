#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>

#include <atomic>
#include <mutex>
#include <optional>

// Text recognition with Tesseract for the "quorvel/vision_ocr" channel.
//
// Availability is decided once, at the first question (availability,
// languages or a recognition): Tesseract must start with at least one
// installed language of its data folder (the folder of TESSDATA_PREFIX when
// the recogniser was made, else Tesseract's own). Recognition runs
// on the recogniser's own pool (half the cores, one to four threads); each
// pool thread keeps one Tesseract instance per language set and runs it with
// a single OpenMP thread, so calls run side by side without sharing state.
// The pool is drained when the recogniser is destroyed.
class TesseractRecognizer : public QObject
{
    Q_OBJECT
public:
    explicit TesseractRecognizer(QObject *parent = nullptr);
    ~TesseractRecognizer() override;

    // The process's recogniser, a child of the application (made on first use).
    static TesseractRecognizer &shared();

    // These three start Tesseract once to find out (thread-safe).
    bool isAvailable() const;
    // Why Tesseract could not start; empty when it is available.
    QString unavailableReason() const;
    // Tesseract's names of the installed languages ("eng", "jpn_vert", …).
    QStringList installedLanguages() const;
    // Whether availability has been decided yet (nothing is started).
    bool hasProbed() const { return _probed; }

    QThreadPool &pool() { return _pool; }

    struct Outcome
    {
        QVariantList lines; // the channel's answer list
        std::optional<QString> error;
    };

    // Recognises an image (any format; read as 8-bit grey). Language codes
    // as the channel takes them; empty lets the script of the page choose.
    // Thread-safe; meant for the pool's threads.
    Outcome recognize(const QImage &image, const QStringList &languageCodes);

    // Tesseract's names for the channel's language codes in preference
    // order: "en" eng, "ja" jpn + jpn_vert, "zh-Hans" chi_sim, "zh-Hant"
    // chi_tra, "ko" kor. Names not in installed are dropped (and reported in
    // dropped); eng joins a non-empty list when installed.
    static QStringList tesseractLanguages(const QStringList &codes, const QStringList &installed,
                                          QStringList *dropped = nullptr);
    // Tesseract's names for a script found by orientation and script detection.
    static QStringList languagesForScript(const QString &script, const QStringList &installed);

private:
    QStringList _languagesFor(const QImage &grey, const QStringList &codes);
    void _probe() const;

    QByteArray _dataPath; // empty: Tesseract's own folder
    // Set once by _probe().
    mutable std::once_flag _probeOnce;
    mutable std::atomic<bool> _probed = false;
    mutable QStringList _installed;
    mutable bool _available = false;
    mutable QString _unavailableReason;
    QThreadPool _pool;
    QMutex _loggedMutex;
    QSet<QString> _loggedCodes;
};
