#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The modal editor of a highlight's note on a compact layout. Save hands the
// trimmed text (also when empty) to onSave and closes, unless onSave called
// showSaveFailure: then the dialog stays with the text as typed and the
// reason under it, so Save can be pressed again. Cancel, Escape or any other
// way of closing saves nothing. The caller shows it (exec or open).
//
// Like a material dialog it covers its host window with a dimmed barrier and
// shows its box in the middle; a press on the barrier closes it when the
// caller made it barrier-dismissible.
class MobileNoteDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 480;
    static constexpr int kInsetH = 12;
    static constexpr int kInsetV = 16;
    static constexpr int kMinContentHeight = 160;
    static constexpr int kRadius = 12;

    MobileNoteDialog(const std::optional<QString> &initialNote, std::function<void(const QString &)> onSave,
                     QWidget *parent = nullptr);
    ~MobileNoteDialog() override;

    // Height of the content box on a screen `screenHeight` high with the
    // on-screen keyboard taking `keyboardInset` at the bottom: the smaller of
    // 70 % of the screen and (screen - keyboard - 32), the latter not below 160.
    static double contentHeight(double screenHeight, double keyboardInset = 0);
    // Width of the content box: the screen less the insets, at most 480.
    static double contentWidth(double screenWidth);

    // The note field (its text is the dialog's text controller).
    QPlainTextEdit *noteField() const { return _controller; }
    QPushButton *saveButton() const { return _saveButton; }
    QPushButton *cancelButton() const { return _cancelButton; }

    void save();
    // The note could not be stored (called from onSave): the dialog stays
    // open and shows the message under the field ("noteSaveFailure").
    void showSaveFailure(const QString &message);
    void setBarrierDismissible(bool dismissible) { _barrierDismissible = dismissible; }
    // The dialog's box inside the barrier.
    QWidget *contentBox() const { return _box; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _placeInParent();

    std::function<void(const QString &)> _onSave;
    QWidget *_box = nullptr;
    bool _barrierDismissible = false;
    QPlainTextEdit *_controller = nullptr;
    QLabel *_failure = nullptr;
    bool _saveFailed = false;
    QPushButton *_saveButton = nullptr;
    QPushButton *_cancelButton = nullptr;
};
