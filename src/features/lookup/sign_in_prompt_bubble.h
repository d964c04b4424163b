#pragma once

#include <QFrame>

// The sign-in offer of a selection-menu page whose service refuses a user
// who is not signed in (translation, the AI definition): a box tinted with
// the primary colour, the sign-in icon beside the title in bold over the
// explanation, and a Sign in button. Its object names start with namePrefix
// ("<prefix>SignInBubble", "<prefix>SignInText", "<prefix>SignInButton").
// Made with its page as parent, so that it takes the page's theme.
class SignInPromptBubble : public QFrame
{
    Q_OBJECT
public:
    SignInPromptBubble(const QString &namePrefix, const QString &title, const QString &body, QWidget *parent);

signals:
    void signInRequested();
};
