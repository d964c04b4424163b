#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class MethodChannel;
class PreferencesStore;
class QHBoxLayout;
class QWidget;
class WindowServices;

// What the EPUB and the PDF reader screens share: the window title, the
// error page, the way out, the panel preferences and the reading session.

// The owner part of per-user preference keys: the book service's user,
// "guest" when nobody is signed in.
QString readerPreferenceOwner(const WindowServices &context);
// name + "__owner__" + owner.
QString readerPanelPreferenceKey(const char *name, const QString &owner);

struct ReaderPanelStates
{
    bool showLeftPanel = true;
    bool showRightPanel = true;
    double leftPanelWidth = 0;
    double rightPanelWidth = 0;
};
// The four panel keys (shared by both readers). A signed-in user without
// keys of his own still reads the old unowned keys once.
ReaderPanelStates loadReaderPanelStates(PreferencesStore &prefs, const QString &owner, bool compact,
                                        double defaultLeftWidth, double defaultRightWidth);
// The four values are always written together.
void saveReaderPanelStates(PreferencesStore &prefs, const QString &owner, const ReaderPanelStates &states);
// Widths are held in these ranges only while a panel is dragged: a stored
// width is shown as it is until the first drag.
double clampReaderLeftPanelWidth(double width);  // 180..500
double clampReaderRightPanelWidth(double width); // 200..600
// The narrowest a panel is dragged to.
inline constexpr int kReaderLeftPanelMinimumWidth = 180;
inline constexpr int kReaderRightPanelMinimumWidth = 200;
// The narrowest a panel yields to in a narrow window before it gives way to
// its toggle strip: the width at which its content is laid out whole (the
// AI panel's question box with the model name, the switches and the send
// button; the contents panel is whole at its drag minimum). Fixed rather than read from the
// content's size hint, which changes with what the panel shows for a moment
// (a panel just rebuilt after a theme switch asks for more) and made the
// panel come and go with it. A panel dragged narrower stays as dragged.
inline constexpr int kReaderLeftPanelYieldWidth = kReaderLeftPanelMinimumWidth;
inline constexpr int kReaderRightPanelYieldWidth = 270;

// Asks the host to title the window ("setWindowTitle"); a window without the
// host's channel (tests, tools) titles itself when the screen owns it. A
// failure is logged ("Failed to set window title: ...").
void updateReaderWindowTitle(QWidget *screen, MethodChannel *windowControl, bool ownWindow, const QString &title);

// The bar over the error and empty pages: the way back only on a pushed page.
QHBoxLayout *buildReaderPageBar(QWidget *page, bool ownWindow, const QString &titleText, qreal titleScale = 1.0);
// The error page: icon, message and "Go Back", which calls goBack; the
// technical text, when given, behind "Show technical details".
QWidget *buildReaderErrorPage(QWidget *screen, bool ownWindow, const QString &message, std::function<void()> goBack,
                              const QString &details = {});
// What a reader says of a library book whose file is there but cannot be
// read as a book (cut short, overwritten): the book, that the library's
// copy is damaged, the file, and how to get the book back.
QString damagedLibraryBookText(const QWidget *screen, const QString &title, const QString &filePath);
// Leaves the reader: closes its own window, else pops the page.
void exitReaderScreen(QWidget *screen, MethodChannel *windowControl, bool ownWindow);

// The reading session of the tracker, started with the row's progress.
void startReaderSession(WindowServices &context, const QString &bookUuid, double progress);
// Ends the session only while it is still this book's: a screen that
// replaced this one may already have opened its own.
void endReaderSession(WindowServices &context, const QString &bookUuid);
