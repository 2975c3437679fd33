#!/usr/bin/env python3
"""Helpers for resources/spanish.json, the embedded Spanish course.

  spanish_curriculum.py extract FILE.md LESSON_ID   print the lesson object of that id found in a
                                                    ```json block of a Markdown file
  spanish_curriculum.py ipa WORD...                 print the phonemic transcription of each lemma
  spanish_curriculum.py format FILE [MORE.json...]  append the lessons of MORE files, fill every
                                                    empty "ipa", and rewrite FILE in the course's
                                                    layout (key order, two spaces, CRLF)

Transcriptions are phonemic, Latin American (seseo, yeismo): stress "ˈ" before the stressed
syllable of every word of two or more syllables, "." between syllables.
"""

import json
import re
import sys

LESSON_KEYS = ["id", "unitId", "unitTitle", "cefrLevel", "lessonOrder", "title", "goal",
               "grammarFocus", "expectedMinutes", "teach", "vocabulary", "guided", "comprehension",
               "listening", "production", "recap", "companionWarmup", "companionFollowUp"]
RECORD_KEYS = {
    "teach": ["title", "explanation", "exampleTarget", "exampleNative"],
    "guided": ["prompt", "answer", "acceptAlternatives", "explanation"],
    "comprehension": ["prompt", "options", "answer", "explanation"],
    "listening": ["line", "question", "answer", "acceptAlternatives"],
    "production": ["prompt", "targetExample", "gradingHints"],
}
VOCAB_KEYS = ["lemma", "translation", "ipa"]
DEFAULTED_LISTS = {"acceptAlternatives", "gradingHints"}

STRONG = set("aeoáéó")
ACCENTED = {"á": "a", "é": "e", "í": "i", "ó": "o", "ú": "u"}
VOWELS = set("aeiouáéíóúü")
ONSET_CLUSTERS = {(a, b) for a in ["p", "b", "t", "d", "k", "ɡ", "f"] for b in ["ɾ", "l"]}
ONSET_CLUSTERS -= {("d", "l"), ("t", "l")}


def _phonemes(word):
    """Spelling to a list of (symbol, is_vowel, written_accent, strong)."""
    w = word.lower()
    if w in ("méxico", "mexicano", "mexicana"):
        w = w.replace("x", "j")
    out = []
    i = 0
    n = len(w)

    def nxt(k=1):
        return w[i + k] if i + k < n else ""

    while i < n:
        c = w[i]
        if c in VOWELS:
            base = ACCENTED.get(c, "u" if c == "ü" else c)
            out.append([base, True, c in ACCENTED, c in STRONG or c in "íú"])
            i += 1
            continue
        if c == "c" and nxt() == "h":
            out.append(["tʃ", False, False, False]); i += 2; continue
        if c == "l" and nxt() == "l":
            out.append(["ʝ", False, False, False]); i += 2; continue
        if c == "r" and nxt() == "r":
            out.append(["r", False, False, False]); i += 2; continue
        if c == "q" and nxt() == "u":
            out.append(["k", False, False, False]); i += 2; continue
        if c == "g" and nxt() == "u" and nxt(2) in ("e", "i", "é", "í"):
            out.append(["ɡ", False, False, False]); i += 2; continue
        if c == "h":
            i += 1; continue
        if c == "c":
            out.append(["s" if nxt() in ("e", "i", "é", "í") else "k", False, False, False])
        elif c == "g":
            out.append(["x" if nxt() in ("e", "i", "é", "í") else "ɡ", False, False, False])
        elif c == "z":
            out.append(["s", False, False, False])
        elif c == "j":
            out.append(["x", False, False, False])
        elif c == "v":
            out.append(["b", False, False, False])
        elif c == "ñ":
            out.append(["ɲ", False, False, False])
        elif c == "x":
            out.append(["k", False, False, False]); out.append(["s", False, False, False])
        elif c == "y":
            if nxt() in VOWELS:
                out.append(["ʝ", False, False, False])
            else:
                out.append(["i", True, False, False])
        elif c == "r":
            prev = w[i - 1] if i > 0 else ""
            out.append(["r" if i == 0 or prev in "nls" else "ɾ", False, False, False])
        elif c == "w":
            out.append(["w", False, False, False])
        elif c.isalpha():
            out.append([c, False, False, False])
        i += 1
    return out


def _syllables(ph):
    # Split vowel runs into nuclei: two strong vowels, or an accented i/u, are a hiatus.
    units = []  # each: ("V", [vowels]) or ("C", symbol)
    for p in ph:
        if p[1]:
            if units and units[-1][0] == "V":
                prev = units[-1][1][-1]
                if (prev[3] and p[3]) or (prev[2] and prev[0] in "iu") or (p[2] and p[0] in "iu"):
                    units.append(("V", [p]))
                else:
                    units[-1][1].append(p)
            else:
                units.append(("V", [p]))
        else:
            units.append(("C", p[0]))
    nuclei = [k for k, u in enumerate(units) if u[0] == "V"]
    if not nuclei:
        return [["".join(u[1] for u in units)]], 0
    bounds = []  # index in units where each syllable starts
    bounds.append(0)
    for a, b in zip(nuclei, nuclei[1:]):
        cons = [units[k][1] for k in range(a + 1, b)]
        m = len(cons)
        if m == 0:
            cut = b
        elif m == 1:
            cut = b - 1
        elif m == 2:
            cut = b - 2 if (cons[0], cons[1]) in ONSET_CLUSTERS else b - 1
        else:
            cut = b - 2 if (cons[-2], cons[-1]) in ONSET_CLUSTERS else b - 1
        bounds.append(cut)
    sylls = []
    accent_at = None
    for s, (start, end) in enumerate(zip(bounds, bounds[1:] + [len(units)])):
        text = ""
        for u in units[start:end]:
            if u[0] == "C":
                text += u[1]
            else:
                vs = u[1]
                strong_idx = next((k for k, v in enumerate(vs) if v[3]), None)
                for k, v in enumerate(vs):
                    if v[2]:
                        accent_at = s
                    if strong_idx is None:
                        glide = k < len(vs) - 1
                    else:
                        glide = k != strong_idx
                    if glide and (strong_idx is None or k < strong_idx):
                        text += {"i": "j", "u": "w"}.get(v[0], v[0])
                    else:
                        text += v[0]
        sylls.append(text)
    return sylls, accent_at


def transcribe_word(word):
    sylls, accent_at = _syllables(_phonemes(word))
    if len(sylls) == 1:
        return sylls[0]
    if accent_at is None:
        last = word.lower()[-1]
        accent_at = len(sylls) - 2 if last in "aeiouns" else len(sylls) - 1
    return ".".join(("ˈ" if k == accent_at else "") + s for k, s in enumerate(sylls))


def expand_lemma(lemma):
    """The Spanish forms a lemma names: "nuestro/a" gives nuestro and nuestra."""
    forms = []
    for alt in re.split(r"\s*/\s*(?=\w{3,})|\s+/\s+", lemma):
        m = re.fullmatch(r"(.*\w)(o|os)/(a|as)", alt)
        if m:
            forms.append(m.group(1) + m.group(2))
            forms.append(m.group(1) + m.group(3))
        else:
            forms.append(alt)
    return forms


def transcribe(lemma):
    parts = []
    for form in expand_lemma(lemma):
        words = [w for w in re.split(r"[^\wáéíóúüñ]+", form.replace("...", " ")) if w]
        parts.append(" ".join(transcribe_word(w) for w in words))
    return "/" + ", ".join(parts) + "/"


def extract(markdown_path, lesson_id):
    text = open(markdown_path, encoding="utf-8").read()
    for block in re.findall(r"```json\n(.*?)```", text, re.S):
        if f'"id": "{lesson_id}"' in block:
            return json.loads(block)
    raise SystemExit(f"no lesson {lesson_id} in a json block of {markdown_path}")


def ordered(lesson):
    out = {}
    for key in LESSON_KEYS:
        value = lesson[key]
        if key in RECORD_KEYS and value is not None:
            value = {k: value.get(k, []) if k in DEFAULTED_LISTS else value[k]
                     for k in RECORD_KEYS[key]}
        elif key == "vocabulary":
            value = [{k: v.get(k) or (transcribe(v["lemma"]) if k == "ipa" else v[k])
                      for k in VOCAB_KEYS} for v in value]
        out[key] = value
    return out


def format_file(path, extra):
    try:
        lessons = json.load(open(path, encoding="utf-8"))
    except FileNotFoundError:
        lessons = []
    for more in extra:
        lessons.extend(json.load(open(more, encoding="utf-8")))
    text = json.dumps([ordered(l) for l in lessons], ensure_ascii=False, indent=2)
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text + "\n")


def main(argv):
    if len(argv) >= 3 and argv[0] == "extract":
        print(json.dumps(extract(argv[1], argv[2]), ensure_ascii=False, indent=2))
    elif len(argv) >= 2 and argv[0] == "ipa":
        for word in argv[1:]:
            print(word, transcribe(word))
    elif len(argv) >= 2 and argv[0] == "format":
        format_file(argv[1], argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
