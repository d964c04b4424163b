#pragma once

class QWidget;

// Whether a screen lays itself out for a narrow, mobile-like window. On a
// phone or tablet platform a window whose shortest side is under 600 logical
// pixels is mobile; everywhere else a window taller than it is wide is.
bool checkIsMobile(const QWidget *context);
