#!/usr/bin/env python3
"""Generates the C++ message catalogue classes from the per-language JSON files.

Usage: generate_app_localizations.py MESSAGES_DIR OUTPUT_DIR

en.json is the template: it lists every message, and "@name" entries declare
the arguments of parameterised messages (name -> "int" or "String", in
argument order). Every other language must give a non-empty text for every
message, with exactly the placeholders the template declares, and nothing
else. Any mismatch stops the build with a message naming the language and the
message.

A message text is a string with "{argument}" placeholders, or, for counted
messages, an object {"one": ..., "other": ...} chosen by the "count" argument.

zh_Hant derives from zh and only overrides the texts that differ.
"""

import json
import os
import re
import sys

# (file stem, class name, locale name, base class, language names for errors)
LANGUAGES = [
    ("en", "AppLocalizationsEn", "en", "AppLocalizations"),
    ("fr", "AppLocalizationsFr", "fr", "AppLocalizations"),
    ("ja", "AppLocalizationsJa", "ja", "AppLocalizations"),
    ("zh", "AppLocalizationsZh", "zh", "AppLocalizations"),
    ("zh_Hant", "AppLocalizationsZhHant", "zh_Hant", "AppLocalizationsZh"),
]

PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")
NAME = re.compile(r"^[a-z][A-Za-z0-9]*$")
CPP_RESERVED = {
    "and", "auto", "bool", "break", "case", "catch", "char", "class", "const",
    "continue", "default", "delete", "do", "double", "else", "enum", "explicit",
    "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "namespace", "new", "not", "operator", "or",
    "private", "protected", "public", "register", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "template", "this", "throw", "true",
    "try", "typedef", "union", "unsigned", "using", "virtual", "void",
    "volatile", "while", "emit", "signals", "slots", "localeName",
}


class CatalogueError(Exception):
    pass


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise CatalogueError(f"{path}: {e}")


def forms(value):
    """The texts of a message value: one string, or the forms of a counted one."""
    if isinstance(value, str):
        return {"other": value}
    if isinstance(value, dict) and set(value) == {"one", "other"} \
            and all(isinstance(v, str) for v in value.values()):
        return dict(value)
    raise CatalogueError("a message is a string or an object with \"one\" and \"other\"")


def placeholders_of(value):
    used = set()
    for text in forms(value).values():
        used.update(PLACEHOLDER.findall(text))
    return used


def check(template, args, lang, messages):
    for name in template:
        if name not in messages:
            raise CatalogueError(f"{lang}: message '{name}' is missing")
    for name, value in messages.items():
        if name.startswith("@"):
            if lang != "en":
                raise CatalogueError(f"{lang}: argument declarations belong in en.json ('{name}')")
            continue
        if name not in template:
            raise CatalogueError(f"{lang}: message '{name}' is not in en.json")
        try:
            texts = forms(value)
        except CatalogueError as e:
            raise CatalogueError(f"{lang}: message '{name}': {e}")
        if any(not t.strip() for t in texts.values()):
            raise CatalogueError(f"{lang}: message '{name}' is empty")
        declared = args.get(name, {})
        used = placeholders_of(value)
        if used != set(declared):
            raise CatalogueError(
                f"{lang}: message '{name}' uses placeholders {sorted(used)}, "
                f"declared are {sorted(declared)}")
        if isinstance(value, dict) and declared.get("count") != "int":
            raise CatalogueError(f"{lang}: counted message '{name}' needs an int 'count' argument")


def cpp_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append(ch)
    return 'QStringLiteral("' + "".join(out) + '")'


def cpp_expression(text, declared):
    """A QString expression that builds the text with its arguments filled in."""
    parts = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            parts.append(cpp_string(text[pos:m.start()]))
        arg = m.group(1)
        parts.append(f"QString::number({arg})" if declared[arg] == "int" else arg)
        pos = m.end()
    if pos < len(text):
        parts.append(cpp_string(text[pos:]))
    if not parts:
        return "QString()"
    if len(parts) == 1 and not parts[0].startswith("QStringLiteral"):
        return f"QString({parts[0]})"
    return " + ".join(parts)


def signature(name, declared):
    params = ", ".join(
        (f"int {a}" if t == "int" else f"const QString &{a}") for a, t in declared.items())
    return f"QString {name}({params}) const"


def body(value, declared):
    texts = forms(value)
    if set(texts) == {"other"}:
        return f"    return {cpp_expression(texts['other'], declared)};"
    return (f"    if (count == 1)\n        return {cpp_expression(texts['one'], declared)};\n"
            f"    return {cpp_expression(texts['other'], declared)};")


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    try:
        english = load(os.path.join(src, "en.json"))
        template = [k for k in english if not k.startswith("@")]
        args = {}
        for key, value in english.items():
            if not key.startswith("@"):
                continue
            name = key[1:]
            if name not in english:
                raise CatalogueError(f"en: '{key}' declares arguments of an unknown message")
            if not isinstance(value, dict) or not value \
                    or any(t not in ("int", "String") for t in value.values()):
                raise CatalogueError(f"en: '{key}' must map argument names to \"int\" or \"String\"")
            for a in value:
                if not NAME.match(a) or a in CPP_RESERVED:
                    raise CatalogueError(f"en: '{key}' has an unusable argument name '{a}'")
            args[name] = value
        for name in template:
            if not NAME.match(name) or name in CPP_RESERVED:
                raise CatalogueError(f"en: '{name}' is not usable as a member name")
        catalogues = {}
        for stem, *_ in LANGUAGES:
            messages = english if stem == "en" else load(os.path.join(src, stem + ".json"))
            check(template, args, stem, messages)
            catalogues[stem] = messages
    except CatalogueError as e:
        print(f"generate_app_localizations: {e}", file=sys.stderr)
        return 1

    header = [
        "// Generated from src/l10n/messages/*.json by generate_app_localizations.py; do not edit.",
        "#pragma once", "", "#include <QString>", "",
        "// One abstract member per message; AppLocalizations adds the locale name",
        "// and the lookup, the language classes give the texts.",
        "class AppLocalizationsMessages", "{", "public:",
        "    virtual ~AppLocalizationsMessages() = default;",
        f"    static constexpr int messageCount = {len(template)};", "",
    ]
    for name in template:
        header.append(f"    virtual {signature(name, args.get(name, {}))} = 0;")
    header += ["};", ""]
    write_if_changed(os.path.join(out, "app_localizations_messages.h"), "\n".join(header))

    for stem, cls, locale, base in LANGUAGES:
        file_stem = "app_localizations_" + stem.lower()
        base_header = "l10n/app_localizations.h" if base == "AppLocalizations" \
            else "l10n/app_localizations_zh.h"
        messages = catalogues[stem]
        names = template
        if stem == "zh_Hant":
            names = [n for n in template if messages[n] != catalogues["zh"][n]]
        h = ["// Generated from src/l10n/messages/" + stem + ".json; do not edit.",
             "#pragma once", "", f'#include "{base_header}"', "",
             f"class {cls} : public {base}", "{", "public:",
             f'    explicit {cls}(const QString &localeName = QStringLiteral("{locale}"))',
             f"        : {base}(localeName)", "    {", "    }", ""]
        for name in names:
            h.append(f"    {signature(name, args.get(name, {}))} override;")
        h += ["};", ""]
        write_if_changed(os.path.join(out, file_stem + ".h"), "\n".join(h))
        c = ["// Generated from src/l10n/messages/" + stem + ".json; do not edit.",
             f'#include "l10n/{file_stem}.h"', ""]
        for name in names:
            declared = args.get(name, {})
            sig = signature(name, declared).replace(f"QString {name}(", f"QString {cls}::{name}(", 1)
            c += [sig, "{", body(messages[name], declared), "}", ""]
        write_if_changed(os.path.join(out, file_stem + ".cpp"), "\n".join(c))
    return 0


if __name__ == "__main__":
    sys.exit(main())
