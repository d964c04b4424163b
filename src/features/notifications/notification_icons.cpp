#include "features/notifications/notification_icons.h"

const QByteArray NotificationIcons::announcement = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M3 9.5h4l6-4.5v14l-6-4.5H3z" fill="%1"/>)"
    R"(<path d="M6 14.5l1.5 5h2.5l-1.5-5z" fill="%1"/>)"
    R"(<path d="M16 9a4 4 0 0 1 0 6" fill="none" stroke="%1" stroke-width="2" stroke-linecap="round"/>)"
    R"(<path d="M18.5 6.5a7.5 7.5 0 0 1 0 11" fill="none" stroke="%1" stroke-width="2" stroke-linecap="round"/>)"
    R"(</svg>)");

const QByteArray NotificationIcons::inbox = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M4 4h16v16H4z" fill="none" stroke="%1" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M4 14h4.5l1.5 2.5h4l1.5-2.5H20" fill="none" stroke="%1" stroke-width="2" stroke-linejoin="round"/>)"
    R"(</svg>)");

const QByteArray NotificationIcons::close = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M6 6l12 12M18 6L6 18" stroke="%1" stroke-width="2" stroke-linecap="round"/>)"
    R"(</svg>)");
