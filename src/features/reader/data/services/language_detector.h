#pragma once

#include <QString>

enum class ChineseScript { simplified, traditional, unknown };

// Counts the characters of the text found only in simplified and only in
// traditional Chinese writing: none of either gives unknown, more
// traditional ones give traditional, otherwise simplified.
ChineseScript detectChineseScript(const QString &text);
