#pragma once

#include "features/reader_chrome/progress_details.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ChromeIconButton;
class QLabel;
class QSlider;
class TtsState;

// The progress card of the reader: the chapter of the shown value with its
// progress (or page label), the read-aloud follow and play buttons, the
// book-progress slider and its percentage. The slider is integer-only:
// book progress 0..1 maps to 0..kSteps.
class BookProgressSlider : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSteps = 1000;
    static constexpr int kWidth = 340;
    // The narrowest the card gets in a narrow reading area.
    static constexpr int kMinimumWidth = 200;

    struct Callbacks
    {
        std::function<void(double)> onChanged;
        std::function<void(double)> onChangeEnd;
        std::function<void()> onPlayPause;
        std::function<void()> onFollowToggle;
        std::function<ProgressDetails(double)> detailsForValue;
        std::function<void()> onPercentageTap; // optional
    };

    BookProgressSlider(Callbacks callbacks, TtsState *ttsState, QWidget *parent = nullptr);

    void setValues(double chapterProgress, double progress, const std::optional<QString> &pageLabel);
    void setDragPreview(std::optional<double> preview);
    void setFollowing(bool following);
    void setReadAloudUnavailable(bool unavailable);
    // kWidth, or less where the reading area is narrower; the chapter title
    // is cut to the new width.
    void setCardWidth(int width);

    // What the card shows now.
    QString chapterTitleText() const;
    QString parenthesisedText() const;
    bool parenthesisedIsLink() const;
    QString percentageText() const;
    double shownValue() const;

    QSlider *slider() const { return _slider; }
    ChromeIconButton *followButton() const { return _follow; }
    ChromeIconButton *playButton() const { return _play; }

    // One decimal and "%": 42.6%.
    static QString percent(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _refresh();
    void _refreshButtons();
    double _sliderValue() const;

    Callbacks _callbacks;
    QPointer<TtsState> _tts;
    double _chapterProgress = 0.0;
    double _progress = 0.0;
    std::optional<QString> _pageLabel;
    std::optional<double> _preview;
    bool _following = false;
    bool _unavailable = false;
    QLabel *_title = nullptr;
    QLabel *_parenthesised = nullptr;
    QLabel *_percentage = nullptr;
    QSlider *_slider = nullptr;
    ChromeIconButton *_follow = nullptr;
    ChromeIconButton *_play = nullptr;
};
