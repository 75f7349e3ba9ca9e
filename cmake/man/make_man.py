#!/usr/bin/env python3
"""make_man.py PROGRAM TEMPLATE OUTPUT: the manual page of PROGRAM, from what
its --help and --version print, so the two cannot say different things.

--help is read as blocks between blank lines: "usage:" lines (SYNOPSIS),
blocks of two-space-indented entries ("term   what it does", later lines
indented to the text's column), and blocks headed "name:" (a section of
that name). A block of entries whose terms begin with "-" is OPTIONS, the
first other one the DESCRIPTION's commands. TEMPLATE is roff with
@VERSION@ and @GENERATED@ (where the sections from --help go); the
rest of it (name, examples, files, see also) is written by hand. An OUTPUT
ending in .gz is compressed the Debian way (gzip -9n: no name or time
inside, so the same page makes the same bytes)."""
import gzip
import re
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text)


def blocks(help_text):
    block = []
    for line in help_text.splitlines():
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def text_column(lines):
    """The column an entry's text starts at: that of its continuation lines,
    else the first gap of two spaces after the term."""
    indents = [len(l) - len(l.lstrip()) for l in lines[1:] if len(l) - len(l.lstrip()) > 2]
    return max(set(indents), key=indents.count) if indents else None


def entries(lines):
    column = text_column(lines)
    result = []
    for line in lines:
        indent = len(line) - len(line.lstrip())
        if indent > 2 and result:
            result[-1][1].append(line.strip())
            continue
        body = line[2:]
        if column is not None and len(line) > column and line[column - 1] == " ":
            term, text = line[:column].strip(), line[column:].strip()
        else:
            parts = re.split(r"\s{2,}", body.strip(), maxsplit=1)
            term, text = (parts[0], parts[1]) if len(parts) == 2 else (body.strip(), None)
            if text is None and " " in term and not term.startswith("-"):
                term, text = "", term  # a sentence, not a term
        result.append((term, [text] if text else []))
    return result


def entry_roff(items, bold_terms):
    out = []
    for term, text in items:
        if not term:
            out += [".PP", roff(" ".join(text))]
            continue
        out.append(".TP")
        out.append("\\fB" + roff(term) + "\\fR" if bold_terms else roff(term))
        out += [roff(t) for t in text] if text else [""]
    return out


def sections(help_text):
    out = []
    described = False
    for block in blocks(help_text):
        first = block[0]
        if first.lower().startswith("usage:"):
            out += [".SH SYNOPSIS", ".nh", ".ad l"]  # command lines: neither hyphenated nor stretched
            for line in block:
                line = re.sub(r"^(usage:)?\s*", "", line, flags=re.I)
                out += [roff(line), ".br"]
            out += [".ad", ".hy"]
            continue
        heading = re.fullmatch(r"(\S.*):", first)
        if heading:
            out.append(".SH " + heading.group(1).upper())
            out += entry_roff(entries(block[1:]), False)
        elif first.lstrip().startswith("-"):
            out.append(".SH OPTIONS")
            out += entry_roff(entries(block), True)
        elif not described:
            out.append(".SH DESCRIPTION")
            out += entry_roff(entries(block), True)
            described = True
        else:
            out += entry_roff(entries(block), False)
    return "\n".join(out)


def main():
    program, template, output = sys.argv[1:4]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    version = subprocess.run([program, "--version"], check=True, capture_output=True, text=True).stdout.split()[-1]
    with open(template, encoding="utf-8") as f:
        page = f.read()
    page = page.replace("@VERSION@", version).replace("@GENERATED@", sections(help_text))
    data = page.encode("utf-8")
    if output.endswith(".gz"):
        data = gzip.compress(data, compresslevel=9, mtime=0)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
