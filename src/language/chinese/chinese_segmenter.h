#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace cppjieba {
class MixSegment;
}

// The Chinese word segmenter: cppjieba's mixed segmenter (dictionary words
// by maximum probability, the rest by its hidden Markov model) over its
// word dictionary and model. Loading reads both files (about half a second
// and 100 MB for the shipped ones), so one segmenter is loaded per process
// and shared; it is immutable, and cut() may run on any thread.
class ChineseSegmenter
{
public:
    ~ChineseSegmenter();
    ChineseSegmenter(const ChineseSegmenter &) = delete;
    ChineseSegmenter &operator=(const ChineseSegmenter &) = delete;

    // Loads the two files. cppjieba stops the process on a file it cannot
    // open, so each is checked first; throws std::runtime_error naming the
    // file when one is missing or unreadable.
    static std::unique_ptr<ChineseSegmenter> load(const QString &dictionaryPath, const QString &hmmModelPath);

    // The words of a UTF-8 text, in order; together they give the text back.
    std::vector<std::string> cut(const std::string &utf8) const;

    // Where the shipped dictionaries are: share/quorvel/jieba beside the
    // program (an install's <prefix>/share, or the build tree).
    static QString dictionaryFolder();
    static QString defaultDictionaryPath();
    static QString defaultHmmModelPath();

private:
    explicit ChineseSegmenter(std::unique_ptr<cppjieba::MixSegment> segment);

    std::unique_ptr<cppjieba::MixSegment> _segment;
};
