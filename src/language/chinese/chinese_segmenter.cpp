/*
 * Wraps cppjieba's mixed segmenter behind a load step that reports bad paths by exception, and
 * works out where the shipped dictionaries are. load checks both files before it builds the
 * segmenter.
 */
#include "language/chinese/chinese_segmenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cppjieba/MixSegment.hpp>

#include <stdexcept>

namespace {

void checkReadable(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read the segmenter file %1").arg(path).toStdString());
}

} // namespace

ChineseSegmenter::ChineseSegmenter(std::unique_ptr<cppjieba::MixSegment> segment)
    : _segment(std::move(segment))
{
}

// Defined here because the header only declares MixSegment, and unique_ptr needs the full type to
// delete it.
ChineseSegmenter::~ChineseSegmenter() = default;

std::unique_ptr<ChineseSegmenter> ChineseSegmenter::load(const QString &dictionaryPath, const QString &hmmModelPath)
{
    checkReadable(dictionaryPath);
    checkReadable(hmmModelPath);
    // cppjieba takes narrow strings, so the paths are encoded the way the file system expects.
    auto segment = std::make_unique<cppjieba::MixSegment>(QFile::encodeName(dictionaryPath).toStdString(),
                                                           QFile::encodeName(hmmModelPath).toStdString());
    return std::unique_ptr<ChineseSegmenter>(new ChineseSegmenter(std::move(segment)));
}

std::vector<std::string> ChineseSegmenter::cut(const std::string &utf8) const
{
    std::vector<std::string> words;
    // The last argument turns on the hidden Markov model for text that the dictionary does not
    // cover.
    _segment->Cut(utf8, words, true);
    return words;
}

QString ChineseSegmenter::dictionaryFolder()
{
    const QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // A program in /opt/app/bin looks in /opt/app/share/quorvel/jieba first. The second choice is
    // returned without a check, so a missing folder shows up only in load.
    const QString installed = QDir::cleanPath(programDir + QStringLiteral("/../share/quorvel/jieba"));
    if (QFileInfo(installed).isDir())
        return installed;
    return QDir::cleanPath(programDir + QStringLiteral("/share/quorvel/jieba"));
}

QString ChineseSegmenter::defaultDictionaryPath()
{
    return dictionaryFolder() + QStringLiteral("/jieba.dict.utf8");
}

QString ChineseSegmenter::defaultHmmModelPath()
{
    return dictionaryFolder() + QStringLiteral("/hmm_model.utf8");
}
