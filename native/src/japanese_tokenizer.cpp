#include "japanese_tokenizer.h"

#include <mecab.h>

#include <stdexcept>

namespace {

// A worker's tagger and lattice, made again when the model changes. The
// model is kept alive by the shared pointer for as long as they use it.
struct ThreadTagger
{
    std::shared_ptr<MeCab::Model> model;
    std::unique_ptr<MeCab::Tagger> tagger;
    std::unique_ptr<MeCab::Lattice> lattice;
};

thread_local ThreadTagger threadTagger;

// MeCab's feature CSV: fields separated by commas; a field may be quoted
// with double quotes ("" inside for one quote). Fills `fields` with up to
// `max` views into `feature`, or into `unquoted` for quoted fields; answers
// how many there are.
size_t splitFeature(const char *feature, std::string_view *fields, size_t max, std::deque<std::string> &unquoted)
{
    size_t count = 0;
    const char *p = feature;
    while (count < max) {
        if (*p == '"') {
            std::string field;
            for (++p; *p; ++p) {
                if (*p == '"' && p[1] == '"') {
                    field += '"';
                    ++p;
                } else if (*p == '"') {
                    ++p;
                    break;
                } else {
                    field += *p;
                }
            }
            unquoted.push_back(std::move(field));
            fields[count++] = unquoted.back();
            while (*p && *p != ',')
                ++p;
        } else {
            const char *start = p;
            while (*p && *p != ',')
                ++p;
            fields[count++] = std::string_view(start, size_t(p - start));
        }
        if (*p != ',')
            break;
        ++p;
    }
    return count;
}

bool endsWith(std::string_view text, size_t end, std::string_view mark)
{
    return end >= mark.size() && text.substr(end - mark.size(), mark.size()) == mark;
}

// The byte length of the UTF-8 character starting at text[at] (1 for a
// stray byte, so that a malformed text still advances).
size_t charLength(std::string_view text, size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return std::min(length, text.size() - at);
}

constexpr size_t kLongSentence = 4096;

// Fields 1 to 3 of the features (IPADIC's subcategories) as one view,
// ending before the first "*"; a quoted field ends it too, its view lying
// elsewhere.
std::string_view subcategory(const std::string_view *fields, size_t count)
{
    std::string_view out;
    for (size_t i = 1; i < 4 && i < count && fields[i] != "*" && !fields[i].empty(); ++i) {
        if (!out.empty() && fields[i].data() != out.data() + out.size() + 1)
            break;
        out = out.empty() ? fields[i] : std::string_view(out.data(), size_t(fields[i].data() + fields[i].size() - out.data()));
    }
    return out;
}

} // namespace

JapaneseTokenizer::JapaneseTokenizer() = default;
JapaneseTokenizer::~JapaneseTokenizer() = default;

std::string JapaneseTokenizer::open(const std::string &folder)
{
    // "-r /dev/null": an empty rc file, so neither the system's mecabrc nor
    // its default dictionary applies; the dictionary's own dicrc still does.
    std::string program = "quorvel_native";
    std::string rcOption = "-r";
    std::string rcFile = "/dev/null";
    std::string dicOption = "-d";
    std::string dicFolder = folder;
    char *argv[] = {program.data(), rcOption.data(), rcFile.data(), dicOption.data(), dicFolder.data()};
    std::lock_guard lock(_mutex);
    MeCab::Model *model = MeCab::createModel(5, argv);
    if (!model) {
        const char *error = MeCab::getLastError();
        std::string text = error && *error ? error : "cannot open the Japanese dictionary";
        return text + " (" + folder + ")";
    }
    _current.reset(model);
    return {};
}

bool JapaneseTokenizer::isOpen() const
{
    std::lock_guard lock(_mutex);
    return _current != nullptr;
}

std::shared_ptr<MeCab::Model> JapaneseTokenizer::_model() const
{
    std::lock_guard lock(_mutex);
    if (!_current)
        throw std::runtime_error("Japanese dictionary is not initialised");
    return _current;
}

std::vector<std::string_view> JapaneseTokenizer::split(std::string_view text)
{
    static constexpr std::string_view kEnds[] = {"。", "！", "？", "!", "?"};
    static constexpr std::string_view kClosers[] = {"」", "』", "）", ")", "”"};
    static constexpr std::string_view kCommas[] = {"、", "，", ","};
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t at = 0;
    auto cut = [&](size_t end) {
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\n' || c == '\r') {
            cut(at);
            start = ++at; // the line break is no token
            continue;
        }
        at += charLength(text, at);
        bool end = false;
        for (std::string_view mark : kEnds)
            end = end || endsWith(text, at, mark);
        if (end) {
            // Keep a closing bracket that follows the sentence's end with it.
            for (std::string_view closer : kClosers) {
                if (text.substr(at, closer.size()) == closer) {
                    at += closer.size();
                    break;
                }
            }
            cut(at);
            continue;
        }
        if (at - start >= kLongSentence) {
            for (std::string_view comma : kCommas) {
                if (endsWith(text, at, comma)) {
                    cut(at);
                    break;
                }
            }
        }
    }
    cut(text.size());
    return pieces;
}

void JapaneseTokenizer::_analyzePiece(const std::shared_ptr<MeCab::Model> &model, std::string_view piece,
                                      std::vector<Token> &out, std::deque<std::string> &unquoted) const
{
    ThreadTagger &local = threadTagger;
    if (local.model != model) {
        local.lattice.reset();
        local.tagger.reset();
        local.model = model;
        local.tagger.reset(local.model->createTagger());
        local.lattice.reset(local.model->createLattice());
        if (!local.tagger || !local.lattice) {
            local.model.reset();
            throw std::runtime_error(std::string("MeCab: ") + MeCab::getLastError());
        }
    }
    MeCab::Lattice *lattice = local.lattice.get();
    lattice->set_sentence(piece.data(), piece.size());
    if (!local.tagger->parse(lattice))
        throw std::runtime_error(std::string("MeCab: ") + lattice->what());
    out.clear();
    unquoted.clear();
    std::string_view fields[8];
    for (const MeCab::Node *node = lattice->bos_node(); node; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE)
            continue;
        Token token;
        token.surface = std::string_view(node->surface, node->length);
        const size_t count = splitFeature(node->feature ? node->feature : "", fields, 8, unquoted);
        token.partOfSpeech = fields[0];
        token.subcategory = subcategory(fields, count);
        token.baseForm = count > 6 && fields[6] != "*" ? fields[6] : token.surface;
        token.reading = count > 7 ? fields[7] : std::string_view();
        out.push_back(token);
    }
}
