#include "HeaderBlockEncoder.h"

#include "AnsiCodec.h"
#include "MimeDecoder.h"
#include "UiPrompt.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const char kHex[] = "0123456789ABCDEF";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

void appendEscaped(QByteArray& out, unsigned char byte) {
    out.append('=');
    out.append(kHex[byte >> 4]);
    out.append(kHex[byte & 0x0F]);
}

// Bytes that a header encoded word may carry as they are (RFC 2047, 5 (3)).
constexpr std::array<bool, 256> makeWordSafe() {
    std::array<bool, 256> safe{};
    for (int c = '0'; c <= '9'; ++c)
        safe[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        safe[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        safe[c] = true;
    for (char c : {'!', '*', '+', '-', '/'})
        safe[static_cast<unsigned char>(c)] = true;
    return safe;
}
constexpr std::array<bool, 256> kWordSafe = makeWordSafe();

// A header line that holds an encoded word keeps to 76 characters, and an
// encoded word to 75 (RFC 2047, 2).
constexpr qsizetype kHeaderLineLength = 76;
constexpr qsizetype kEncodedWordLength = 75;
constexpr qsizetype kUnlimited = std::numeric_limits<qsizetype>::max() / 2;

// The text as encoded words "=?charset?Q?...?=", each at most room characters
// long (the first at most firstRoom), cut between characters, never inside
// one. Encoded words the text already holds are decoded first, so that they
// are encoded once, not shown to the reader as "=?UTF-8?B?...?=".
QStringList encodedWords(const QString& text, const QString& charset, qsizetype firstRoom, qsizetype room) {
    const QByteArray utf8 = MimeDecoder::DecodeEncodedWord(text).toUtf8();
    const QString open = QStringLiteral("=?") + charset + QStringLiteral("?Q?");
    const QString close = QStringLiteral("?=");
    // At least one character (four bytes, escaped) fits in every word.
    const auto payloadRoom = [&](qsizetype words) {
        return std::max<qsizetype>(words == 0 ? firstRoom : room, open.size() + close.size() + 12) -
               open.size() - close.size();
    };
    QStringList words;
    QByteArray payload;
    QByteArray character;
    for (qsizetype i = 0; i < utf8.size();) {
        character.clear();
        do {
            const auto byte = static_cast<unsigned char>(utf8[i++]);
            if (kWordSafe[byte])
                character.append(char(byte));
            else
                appendEscaped(character, byte);
        } while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80);
        if (!payload.isEmpty() && payload.size() + character.size() > payloadRoom(words.size())) {
            words << open + QString::fromLatin1(payload) + close;
            payload.clear();
        }
        payload += character;
    }
    if (!payload.isEmpty())
        words << open + QString::fromLatin1(payload) + close;
    return words;
}

// A field's value folded so that its lines keep to 76 characters where they
// can: CR LF goes in before a blank, preferably one after a "," (between two
// addresses), else the last blank that fits; a run without blanks is never
// cut. Unfolding gives the value back unchanged. used: the "Name:" before it.
QString foldValue(qsizetype used, const QString& value) {
    if (used + value.size() <= kHeaderLineLength)
        return value;
    QString out;
    qsizetype lineStart = 0;
    qsizetype room = kHeaderLineLength - used;
    while (value.size() - lineStart > room) {
        qsizetype cut = -1;
        qsizetype afterComma = -1;
        for (qsizetype i = lineStart + 1; i < value.size() && (i - lineStart <= room || cut < 0); ++i) {
            if (value.at(i) != QLatin1Char(' '))
                continue;
            cut = i;
            if (value.at(i - 1) == QLatin1Char(','))
                afterComma = i;
        }
        if (afterComma > 0 && afterComma - lineStart <= room)
            cut = afterComma;
        if (cut < 0)
            break;
        out += QStringView(value).sliced(lineStart, cut - lineStart);
        out += kCrLf;
        lineStart = cut;
        room = kHeaderLineLength;
    }
    out += QStringView(value).sliced(lineStart);
    return out;
}

// One piece of an address list, and whether the list's separator (rather
// than a ";") ended it.
struct AddressPiece {
    QString text;
    bool beforeSeparator = false;
};

// Where the quoted name that opens at open ends: at its closing quote, or,
// when it never closes, just before the next address ("<"), so that the
// addresses after it stay addresses; -1 when neither follows.
qsizetype quotedNameEnd(const QString& value, qsizetype open) {
    const qsizetype close = value.indexOf(QLatin1Char('"'), open + 1);
    if (close >= 0)
        return close;
    const qsizetype address = value.indexOf(QLatin1Char('<'), open + 1);
    return address < 0 ? -1 : address - 1;
}

// The pieces of an address list cut at each separator, and at each ";" (which
// readers take as one too), that stands outside a quoted name and outside
// angle brackets ("\"Kim, M\" <k@x>" is one piece).
std::vector<AddressPiece> cutAddresses(const QString& value, const QString& separator) {
    std::vector<AddressPiece> pieces;
    bool bracket = false;
    qsizetype cut = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"') && !bracket) {
            i = std::max(i, quotedNameEnd(value, i));
            continue;
        }
        if (c == QLatin1Char('<') || c == QLatin1Char('>')) {
            bracket = c == QLatin1Char('<');
            continue;
        }
        const bool atSeparator = !separator.isEmpty() && QStringView(value).sliced(i).startsWith(separator);
        if (!bracket && (atSeparator || c == QLatin1Char(';'))) {
            pieces.push_back({value.mid(cut, i - cut), atSeparator});
            cut = i + (atSeparator ? separator.size() : 1);
            i = cut - 1;
        }
    }
    pieces.push_back({value.mid(cut), false});
    return pieces;
}

bool endsInBracketedAddress(const QString& piece) {
    const QString trimmed = piece.trimmed();
    return trimmed.endsWith(QLatin1Char('>')) && trimmed.lastIndexOf(QLatin1Char('<')) >= 0 &&
           trimmed.contains(QLatin1Char('@'));
}

// The mailboxes of an address list: a piece without "@" that is followed by a
// piece ending in "<address>" is the first part of that mailbox's name, written
// unquoted ("Kim, Minsu <k@x>"); pieces that are names alone stay apart ("Lee, Park").
QStringList splitAddresses(const QString& value, const QString& separator) {
    const std::vector<AddressPiece> pieces = cutAddresses(value, separator);
    QStringList mailboxes;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].text.contains(QLatin1Char('@')) && pieces[i].beforeSeparator &&
            i + 1 < pieces.size() && endsInBracketedAddress(pieces[i + 1].text)) {
            mailboxes << pieces[i].text + separator + pieces[i + 1].text;
            ++i;
        } else {
            mailboxes << pieces[i].text;
        }
    }
    return mailboxes;
}

// An address that may stand in a header as it is: one word holding "@", with
// none of the characters that would end or split it.
bool isPlainAddress(QStringView address) {
    if (!address.contains(QLatin1Char('@')))
        return false;
    for (const QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || QStringView(u"<>()[],;:\\\"").contains(c))
            return false;
    return true;
}

// One mailbox of an address field as RFC 2047 allows it: only the display name
// becomes an encoded word, the address stays plain ("=?UTF-8?Q?Kim?= <k@x>").
// A bare address stays as it is; a value that holds no address is a display
// name alone. The blanks before the mailbox stay in front of it.
QString encodeMailbox(const QString& piece, const QString& charset) {
    qsizetype lead = 0;
    while (lead < piece.size() && piece.at(lead).isSpace())
        ++lead;
    const QString mailbox = piece.mid(lead).trimmed();
    const QString blanks = piece.left(lead);
    if (mailbox.isEmpty())
        return piece;
    if (isPlainAddress(mailbox))
        return blanks + mailbox;
    const qsizetype open = mailbox.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && mailbox.endsWith(QLatin1Char('>'))) {
        const QStringView address = QStringView(mailbox).sliced(open + 1, mailbox.size() - open - 2);
        if (isPlainAddress(address)) {
            QString name = mailbox.left(open).trimmed();
            // The quotes are the name's, not its text; so is a quote that never closed.
            if (name.startsWith(QLatin1Char('"'))) {
                name.remove(0, 1);
                if (name.endsWith(QLatin1Char('"')))
                    name.chop(1);
            }
            const QString word = encodedWords(name, charset, kEncodedWordLength - 1, kEncodedWordLength - 1)
                                     .join(QLatin1Char(' '));
            return blanks + (word.isEmpty() ? QString() : word + QLatin1Char(' ')) + QLatin1Char('<') +
                   address.toString() + QLatin1Char('>');
        }
    }
    return blanks + encodedWords(mailbox, charset, kEncodedWordLength - 1, kEncodedWordLength - 1)
                        .join(QLatin1Char(' '));
}

// Every line end (CR LF, a lone CR or a lone LF) becomes CR LF.
QString normaliseLineEnds(const QString& text) {
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            out += kCrLf;
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += kCrLf;
        } else {
            out += c;
        }
    }
    return out;
}

// Replaces every whole line "\r\n<name>:<oldValue>" (ending at a line end or at
// the end of the block) by "\r\n<name>:<newValue>". The name is matched as
// written; the block begins with CR LF, so its first line is found too.
// The result is built in one pass: replacing in place would move the rest of
// the block once per line, which a page repeating a field many times makes slow.
void replaceFieldLine(QString& block, const QString& name, const QString& oldValue, const QString& newValue) {
    const QString from = kCrLf + name + QLatin1Char(':') + oldValue;
    const QString to = kCrLf + name + QLatin1Char(':') + newValue;
    QString out;
    qsizetype copied = 0;
    qsizetype pos = 0;
    while ((pos = block.indexOf(from, pos)) >= 0) {
        const qsizetype end = pos + from.size();
        if (end == block.size() || QStringView(block).sliced(end).startsWith(kCrLf)) {
            out += QStringView(block).sliced(copied, pos - copied);
            out += to;
            copied = end;
        }
        pos = end;
    }
    if (copied == 0)
        return;
    out += QStringView(block).sliced(copied);
    block = out;
}

// A field of the page's header: its value as the page wrote it (the line to
// find again) and without the one blank after the page's colon (the value).
struct PageField {
    QString name;
    bool found = false;
    QString written;
    QString value;
};

PageField pageField(const QString& block, const char* name) {
    PageField field;
    field.name = QString::fromLatin1(name);
    qsizetype start = 0;
    qsizetype end = 0;
    field.found = HeaderBlockEncoder::FindFieldValue(block, field.name, true, start, end);
    if (field.found)
        field.written = block.mid(start, end - start);
    field.value = field.written.startsWith(QLatin1Char(' ')) ? field.written.mid(1) : field.written;
    return field;
}

// Rewrites the field's lines to "Name: value", folded to fit.
void rewriteField(QString& block, const PageField& field, const QString& value) {
    replaceFieldLine(block, field.name, field.written,
                     value.isEmpty() ? value : QLatin1Char(' ') + foldValue(field.name.size() + 2, value));
}

// A token character of a field name: no blank, colon, quote, bracket, "@" or ",".
bool isFieldNameCharacter(QChar c) {
    return c.unicode() > 0x20 && c.unicode() < 0x7F && !QStringView(u"()<>@,;:\\\"/[]?=").contains(c);
}

// A line of the page's header that starts a field: a name of token
// characters and a colon. Any other line goes on with the field before it,
// as mail readers take it.
bool startsField(QStringView line, qsizetype& colon) {
    colon = 0;
    while (colon < line.size() && isFieldNameCharacter(line[colon]))
        ++colon;
    return colon > 0 && colon < line.size() && line[colon] == QLatin1Char(':');
}

// True when the text starts with a field name and its colon ("Bcc:").
bool startsWithFieldName(QStringView text) {
    qsizetype colon = 0;
    return startsField(text, colon);
}

// The address fields, whose values are lists that are split.
bool isAddressField(QStringView name) {
    for (const char* field : {"From", "To", "CC", "BCC"})
        if (name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A line break inside an address field's value (a name or an address the
// page broke over lines) becomes a blank: the list is split as one value, and
// no piece of it is left on a line of its own, where it would continue an
// encoded word or start a field.
QString unfoldAddressFields(const QString& block) {
    const QStringList lines = block.split(kCrLf);
    QString out;
    out.reserve(block.size());
    bool inAddressField = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        qsizetype colon = -1;
        const bool field = startsField(line, colon);
        if (inAddressField && !field && !line.isEmpty()) {
            out += QLatin1Char(' ') + line;
            continue;
        }
        if (i > 0)
            out += kCrLf;
        out += line;
        inAddressField = field && isAddressField(QStringView(line).first(colon));
    }
    return out;
}

// The fields a message carries at most once (RFC 5322, 3.6).
const char* const kSingleFields[] = {"Date", "From",       "Sender",      "Reply-To",   "To",     "CC",
                                     "BCC",  "Message-ID", "In-Reply-To", "References", "Subject"};

// A repeated field kept as "X-Original-<name>". With encode, a value that is
// not plain ASCII becomes encoded words, like the field it repeats.
QString originalField(QStringView line, qsizetype colon, bool encode) {
    const QString name = QStringLiteral("X-Original-") + line.first(colon).toString();
    const QStringView written = line.sliced(colon + 1);
    const bool plain = std::all_of(written.begin(), written.end(),
                                   [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    if (!encode || plain)
        return name + QLatin1Char(':') + written.toString();
    const QStringView value = written.startsWith(QLatin1Char(' ')) ? written.sliced(1) : written;
    const QString words = encodedWords(value.toString(), QStringLiteral("UTF-8"),
                                       kHeaderLineLength - name.size() - 2, kEncodedWordLength)
                              .join(QLatin1Char(' '));
    return name + QStringLiteral(": ") + foldValue(name.size() + 2, words);
}

// True when the value before pos ends, white space aside, in a whole mailbox:
// the angle address that closed at addressEnd, or a bare address.
bool followsMailbox(QStringView value, qsizetype pos, qsizetype addressEnd) {
    qsizetype end = pos;
    while (end > 0 && value[end - 1].isSpace())
        --end;
    if (end == 0)
        return false;
    if (end - 1 == addressEnd)
        return true;
    qsizetype start = end;
    while (start > 0 && !value[start - 1].isSpace())
        --start;
    return isPlainAddress(value.sliced(start, end - start));
}

// Where text that reads as a field starts inside an address value: a field
// name and colon after white space that follows a whole mailbox ("Lee
// <l@x.kr> Bcc: e@x.kr"), outside quotes and angle brackets. A line break of
// the page, which its text made a blank, joined that text to the value.
// -1 when the value holds none.
qsizetype joinedFieldStart(const QString& value) {
    qsizetype open = -1;       // the "<" of the angle address being read
    qsizetype addressEnd = -1; // the ">" of the last whole angle address
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"') && open < 0) {
            i = std::max(i, quotedNameEnd(value, i));
        } else if (c == QLatin1Char('<')) {
            open = i;
        } else if (c == QLatin1Char('>')) {
            if (open >= 0 && isPlainAddress(QStringView(value).sliced(open + 1, i - open - 1)))
                addressEnd = i;
            open = -1;
        } else if (open < 0 && i > 0 && !c.isSpace() && value.at(i - 1).isSpace() &&
                   startsWithFieldName(QStringView(value).sliced(i)) &&
                   followsMailbox(value, i, addressEnd)) {
            return i;
        }
    }
    return -1;
}

// The first line of an address field whose value runs on into text that
// reads as a field keeps the mailboxes before that text as its value: readers
// would take the whole for a display name and lose the address. The text
// makes no field of its own; it is kept as "X-Original-<name>" on the next
// line. A later line of that name stays whole: it is kept as an original.
QString keepJoinedFieldsApart(const QString& block, bool encode) {
    const QStringList lines = block.split(kCrLf);
    QString out;
    QStringList seen;
    bool cut = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (i > 0)
            out += kCrLf;
        qsizetype colon = -1;
        qsizetype joined = -1;
        if (startsField(line, colon) && isAddressField(QStringView(line).first(colon)) &&
            !seen.contains(line.left(colon), Qt::CaseInsensitive)) {
            seen << line.left(colon);
            joined = joinedFieldStart(line.mid(colon + 1));
        }
        if (joined < 0) {
            out += line;
            continue;
        }
        const qsizetype rest = colon + 1 + joined;
        qsizetype kept = rest;
        while (line.at(kept - 1).isSpace())
            --kept;
        out += line.left(kept) + kCrLf +
               originalField(line.left(colon) + QStringLiteral(": ") + line.mid(rest), colon, encode);
        cut = true;
    }
    return cut ? out : block;
}

// One field of each kind that a message carries once: the line the run
// reads the value from (the first, as FindFieldValue finds it; the title and
// the index record are made of it) stays, every other line of that name is
// kept as "X-Original-<name>". Readers differ in which of two they show.
QString keepOneFieldOfEach(const QString& block, bool encode) {
    struct Kept {
        QString name;
        qsizetype lineStart;
    };
    std::vector<Kept> kept;
    for (const char* field : kSingleFields) {
        const QString name = QString::fromLatin1(field);
        qsizetype start = 0;
        qsizetype end = 0;
        const bool found = HeaderBlockEncoder::FindFieldValue(block, name, true, start, end);
        kept.push_back({name, found ? start - name.size() - 1 : -1});
    }
    QString out;
    bool renamed = false;
    qsizetype lineStart = 0;
    while (true) {
        qsizetype lineEnd = block.indexOf(kCrLf, lineStart);
        if (lineEnd < 0)
            lineEnd = block.size();
        const QStringView line = QStringView(block).sliced(lineStart, lineEnd - lineStart);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const bool repeated = colon > 0 && std::any_of(kept.begin(), kept.end(), [&](const Kept& field) {
                                  return field.lineStart != lineStart &&
                                         line.first(colon).compare(field.name, Qt::CaseInsensitive) == 0;
                              });
        if (lineStart > 0)
            out += kCrLf;
        if (repeated)
            out += originalField(line, colon, encode);
        else
            out += line;
        renamed = renamed || repeated;
        if (lineEnd == block.size())
            break;
        lineStart = lineEnd + 2;
    }
    return renamed ? out : block;
}

// Leading decimal number as the C run-time reads it (blanks and a sign
// accepted); 0 when there is none.
int leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    int value = 0;
    for (; i < text.size() && text[i].isDigit() && value < 100000; ++i)
        value = value * 10 + text[i].digitValue();
    return negative ? -value : value;
}

bool occursFromIndexOne(const QString& text, const QString& what) {
    return text.indexOf(what) >= 1;
}

// Rewrites the hour of the first blank-separated token holding ":" for a
// 12-hour clock: 1 to 11 PM gain 12 hours, 12 AM becomes 00.
void applyDayPeriod(QString& s, bool pm) {
    qsizetype start = 0;
    while (start < s.size()) {
        qsizetype end = s.indexOf(QLatin1Char(' '), start);
        if (end < 0)
            end = s.size();
        const QStringView token = QStringView(s).sliced(start, end - start);
        if (token.contains(QLatin1Char(':'))) {
            qsizetype digits = 0;
            while (digits < token.size() && token[digits].isDigit())
                ++digits;
            if (digits == 0 || digits > 2)
                return;
            const int hour = token.first(digits).toInt();
            if (pm && hour >= 1 && hour <= 11)
                s.replace(start, digits, QString::number(hour + 12));
            else if (!pm && hour == 12)
                s.replace(start, digits, QStringLiteral("00"));
            return;
        }
        start = end + 1;
    }
}

QString normalizePlainDate(const QString& date) {
    QString s = date;
    qsizetype lead = 0;
    while (lead < s.size() && s.at(lead) == QLatin1Char(' '))
        ++lead;
    s.remove(0, lead);

    const QString pmWords[] = {QStringLiteral("PM"), QStringLiteral("오후")};
    const QString amWords[] = {QStringLiteral("AM"), QStringLiteral("오전")};
    // A day-period word counts only past the first character: "PM" at the very
    // start stays, and so does the hour.
    if (occursFromIndexOne(s, pmWords[0]) || occursFromIndexOne(s, pmWords[1])) {
        applyDayPeriod(s, true);
        for (const QString& word : pmWords)
            s.remove(word);
    } else if (occursFromIndexOne(s, amWords[0]) || occursFromIndexOne(s, amWords[1])) {
        applyDayPeriod(s, false);
    }
    for (const QString& word : amWords)
        s.remove(word);
    for (const char16_t* word : {u"년", u"월", u"일"})
        s.replace(QString::fromUtf16(word), QStringLiteral("-"));
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);

    const qsizetype dash = s.indexOf(QLatin1Char('-'));
    if (dash >= 1) {
        const int month = leadingNumber(QStringView(s).mid(dash + 1, 2));
        if (month >= 1 && month <= 12) {
            const QString abbreviation =
                HeaderBlockEncoder::MonthNumber(QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0')));
            s = s.left(dash + 1) + abbreviation + s.mid(dash + 3);
        }
        s.replace(QLatin1Char('-'), QLatin1Char(' '));
    }
    return s;
}

QString normalizePatternDate(const QString& date, const QString& pattern) {
    const QString sep = pattern.size() < 2 ? pattern : pattern.right(1);
    QString patternCopy = pattern;
    QString dateCopy = date;
    patternCopy.replace(sep, QStringLiteral(" "));
    dateCopy.replace(sep, QStringLiteral(" "));
    QStringList patternTokens;
    QStringList dateTokens;
    HeaderBlockEncoder::SplitToArray(patternCopy.trimmed(), QStringLiteral(" "), patternTokens);
    HeaderBlockEncoder::SplitToArray(dateCopy.trimmed(), QStringLiteral(" "), dateTokens);

    QString year, month, day, time, tPart, zPart;
    for (qsizetype i = 0; i < patternTokens.size() && i < dateTokens.size(); ++i) {
        const QString& token = patternTokens.at(i);
        const QString& value = dateTokens.at(i);
        if (token == QLatin1String("YYYY"))
            year = value;
        else if (token == QLatin1String("MM"))
            month = HeaderBlockEncoder::MonthNumber(value);
        else if (token == QLatin1String("DD"))
            day = value;
        else if (token == QLatin1String("hh:mm:ss"))
            time = value;
        else if (token == QLatin1String("T"))
            tPart = value;
        else if (token == QLatin1String("Z"))
            zPart = value;
    }
    QString result = day + QLatin1Char(' ') + month + QLatin1Char(' ') + year;
    for (const QString* part : {&time, &tPart, &zPart})
        if (!part->isEmpty())
            result += QLatin1Char(' ') + *part;
    return result;
}

// The zone names a page date may end in: those of RFC 5322 and those the
// server's users meet.
struct ZoneName {
    const char* name;
    int hours;
};
const ZoneName kZoneNames[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5},
                               {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                               {"PST", -8}, {"PDT", -7}, {"KST", 9},  {"JST", 9}};

std::optional<int> zoneNameOffset(QStringView name) {
    for (const ZoneName& zone : kZoneNames)
        if (name.compare(QLatin1String(zone.name), Qt::CaseInsensitive) == 0)
            return zone.hours * 3600;
    return std::nullopt;
}

// Numeric offset "+0900", "-05:00", "+9" in seconds; none when out of range.
std::optional<int> numericOffset(QStringView sign, QStringView hoursText, QStringView minutesText) {
    const int hours = hoursText.toInt();
    const int minutes = minutesText.isEmpty() ? 0 : minutesText.toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    const int offset = (hours * 60 + minutes) * 60;
    return sign == QLatin1String("-") ? -offset : offset;
}

// Drops the comments at the end of a date ("+0900 (KST)"): RFC 5322 reads
// them as white space. Comments nest; an unbalanced one stays.
void dropTrailingComments(QString& date) {
    while (date.endsWith(QLatin1Char(')'))) {
        int depth = 0;
        qsizetype open = date.size() - 1;
        for (; open >= 0; --open) {
            if (date.at(open) == QLatin1Char(')'))
                ++depth;
            else if (date.at(open) == QLatin1Char('(') && --depth == 0)
                break;
        }
        if (open < 0)
            return;
        date.truncate(open);
        date = date.trimmed();
    }
}

// A zone at the end of a page date: "+0900", "-05:00", "GMT+9" or a zone
// name; the offset in seconds, and the date with the zone cut off.
std::optional<int> takeZone(QString& date) {
    static const QRegularExpression zone(
        QStringLiteral("\\s(?:([A-Za-z]{1,3})|(?:UTC|GMT)?([+-])(\\d{1,2})(?::?(\\d{2}))?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = zone.match(QLatin1Char(' ') + date);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<int> offset =
        m.capturedLength(1) > 0 ? zoneNameOffset(m.capturedView(1))
                                : numericOffset(m.capturedView(2), m.capturedView(3), m.capturedView(4));
    if (offset)
        date.truncate(std::max<qsizetype>(m.capturedStart() - 1, 0));
    return offset;
}

// A word at the end of a date that looks like a zone name no table holds
// ("CET"); empty when the date ends otherwise.
QString unknownZoneName(const QString& date) {
    static const QRegularExpression word(QStringLiteral("\\s([A-Za-z]{2,5})$"));
    static const QRegularExpression known(QStringLiteral("^(?:AM|PM|Mon|Tue|Wed|Thu|Fri|Sat|Sun)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = word.match(date);
    if (!m.hasMatch() || known.match(m.capturedView(1)).hasMatch())
        return QString();
    return m.captured(1);
}

int monthOf(QStringView abbreviation) {
    for (int i = 0; i < 12; ++i)
        if (abbreviation.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// The day and time a page date names, as far as they could be read.
struct PageDate {
    QDate day;
    QTime time;
    std::optional<int> offset; // the page's own zone, in seconds east
};

// Day and time as the page wrote them. ISO 8601 writes the end of a day as
// 24:00 (24:00:00, 24:00:00.000): that is 00:00 of the next day. Any other
// hour past 23 stays unread.
void setDayAndTime(PageDate& read, const QDate& day, int hour, int minute, int second, bool fractionIsZero) {
    if (hour == 24 && minute == 0 && second == 0 && fractionIsZero && day.isValid()) {
        read.day = day.addDays(1);
        read.time = QTime(0, 0);
        return;
    }
    read.day = day;
    read.time = QTime(hour, minute, second);
}

// ISO 8601, "2024-03-05T12:10:00.250+09:00" (T or a blank between day and
// time; fractional seconds; Z or an offset).
std::optional<PageDate> readIsoDate(const QString& date) {
    static const QRegularExpression iso(
        QStringLiteral(
            "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](?<fraction>\\d+))?)?"
            "\\s*(?:(Z)|([+-])(\\d{2})(?::?(\\d{2}))?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = iso.match(date);
    if (!m.hasMatch())
        return std::nullopt;
    PageDate read;
    static const QRegularExpression zeros(QStringLiteral("^0*$"));
    setDayAndTime(read, QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                  m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                  zeros.match(m.capturedView(u"fraction")).hasMatch());
    if (m.capturedLength(8) > 0)
        read.offset = 0;
    else if (m.capturedLength(9) > 0)
        read.offset = numericOffset(m.capturedView(9), m.capturedView(10), m.capturedView(11));
    return read;
}

// Day and time of a normalised date, "YYYY Mon DD hh:mm[:ss]" (plain form) or
// "DD Mon YYYY hh:mm[:ss]" (pattern and RFC 5322 forms), with any words after
// the time; none when the text has neither form.
std::optional<PageDate> readNormalisedDate(const QString& normalised) {
    static const QRegularExpression yearFirst(
        QStringLiteral("^(?<year>\\d{4}) +(?<month>[A-Za-z]{3}) +(?<day>\\d{1,2}) "
                       "+(?<h>\\d{1,2}):(?<m>\\d{2})(?::(?<s>\\d{2}))?(?:\\s|$)"));
    static const QRegularExpression dayFirst(
        QStringLiteral("^(?<day>\\d{1,2}) +(?<month>[A-Za-z]{3}) +(?<year>\\d{4}) "
                       "+(?<h>\\d{1,2}):(?<m>\\d{2})(?::(?<s>\\d{2}))?(?:\\s|$)"));
    QRegularExpressionMatch m = yearFirst.match(normalised);
    if (!m.hasMatch())
        m = dayFirst.match(normalised);
    if (!m.hasMatch())
        return std::nullopt;
    PageDate read;
    setDayAndTime(
        read,
        QDate(m.captured(u"year").toInt(), monthOf(m.capturedView(u"month")), m.captured(u"day").toInt()),
        m.captured(u"h").toInt(), m.captured(u"m").toInt(), m.captured(u"s").toInt(), true);
    return read;
}

// The page date read in every form the pages use: ISO 8601, the groupware's
// own forms through the normaliser, and RFC 5322 with or without weekday.
// A trailing comment is dropped first; a zone name no table holds is noted.
std::optional<PageDate> readPageDate(const QString& date, const QString& datePattern, QStringList& notes) {
    QString text = date.trimmed();
    dropTrailingComments(text);
    if (std::optional<PageDate> iso = readIsoDate(text))
        return iso;
    const std::optional<int> offset = takeZone(text);
    if (!offset) {
        const QString name = unknownZoneName(text);
        if (!name.isEmpty())
            notes << QStringLiteral(
                         "The zone \"%1\" of the page date \"%2\" is not known: the local zone is used")
                         .arg(name, date.trimmed());
    }
    static const QRegularExpression weekday(QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun),?\\s+"),
                                            QRegularExpression::CaseInsensitiveOption);
    text.remove(weekday);
    std::optional<PageDate> read = readNormalisedDate(HeaderBlockEncoder::NormalizeDate(text, datePattern));
    if (read)
        read->offset = offset;
    return read;
}

QString rfc5322Date(const QDateTime& wall, int offset) {
    const int minutes = std::abs(offset) / 60;
    return QString::asprintf(
        "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kWeekdays[wall.date().dayOfWeek() - 1],
        wall.date().day(), kMonths[wall.date().month() - 1], wall.date().year(), wall.time().hour(),
        wall.time().minute(), wall.time().second(), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

} // namespace

namespace {

// How QuotedPrintableUtf8 writes each ASCII character: as it is, escaped,
// (blank and tab) escaped only before a line end or the end of the text, or
// as a line end that starts a new encoded line (CR, LF, CR LF: each one CR LF).
enum AsciiRule : unsigned char { Copy, Escape, WhiteSpace, LineEnd };
constexpr std::array<AsciiRule, 128> makeAsciiRules() {
    std::array<AsciiRule, 128> rules{};
    rules[0] = Escape;
    rules['\r'] = LineEnd;
    rules['\n'] = LineEnd;
    rules['='] = Escape;
    rules[' '] = WhiteSpace;
    rules['\t'] = WhiteSpace;
    return rules;
}
constexpr std::array<AsciiRule, 128> kAsciiRules = makeAsciiRules();

bool endsLine(const char16_t* next, const char16_t* end) {
    return next == end || *next == u'\r' || *next == u'\n';
}

bool isLoneSurrogate(const char16_t* at, const char16_t* end) {
    if (*at >= 0xDC00 && *at <= 0xDFFF)
        return true;
    return *at >= 0xD800 && *at <= 0xDBFF && (at + 1 == end || at[1] < 0xDC00 || at[1] > 0xDFFF);
}

// The UTF-8 bytes of the character at in (not ASCII, no lone half of a pair);
// advances over what was read.
int utf8Of(const char16_t*& in, unsigned char bytes[4]) {
    char32_t code = *in++;
    if (code >= 0xD800 && code <= 0xDBFF)
        code = 0x10000 + ((code - 0xD800) << 10) + (*in++ - 0xDC00);
    if (code < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

// The longest encoded body line, soft line break included (RFC 2045, 6.7).
constexpr qsizetype kBodyLineLength = 76;

// A soft line break, "=" CR LF, when the encoded line has no room left for
// length more characters; room counts what the line can still take.
inline void softBreakFor(qsizetype length, char*& o, qsizetype& room) {
    if (room >= length)
        return;
    o[0] = '=';
    o[1] = '\r';
    o[2] = '\n';
    o += 3;
    room = kBodyLineLength - 1;
}

inline void writeEscaped(unsigned char byte, char*& o, qsizetype& room) {
    softBreakFor(3, o, room);
    o[0] = '=';
    o[1] = kHex[byte >> 4];
    o[2] = kHex[byte & 0x0F];
    o += 3;
    room -= 3;
}

// Writes the body's quoted-printable into out, which has room for the worst
// case; returns the length written. One walk of the text: before an escape or
// character that would pass the line length, a soft line break goes in, so
// no escape is ever cut.
qsizetype quotedPrintable(QStringView text, char* const out) {
    const char16_t* in = text.utf16();
    const char16_t* const end = in + text.size();
    char* o = out;
    qsizetype room = kBodyLineLength - 1;
    while (in != end) {
        char16_t c = *in;
        // A lone half of a pair is no character; it becomes "?", as in every
        // other conversion of text to UTF-8 here.
        if (c >= 0xD800 && c <= 0xDFFF && isLoneSurrogate(in, end))
            c = u'?';
        if (c >= 0x80) {
            unsigned char bytes[4];
            const int count = utf8Of(in, bytes);
            for (int i = 0; i < count; ++i)
                writeEscaped(bytes[i], o, room);
            continue;
        }
        ++in;
        const AsciiRule rule = kAsciiRules[c];
        if (rule == LineEnd) {
            // Every line end of the body is CR LF (RFC 5322, 2.3): a lone CR or LF
            // of the page too.
            if (c == u'\r' && in != end && *in == u'\n')
                ++in;
            *o++ = '\r';
            *o++ = '\n';
            room = kBodyLineLength - 1;
        } else if (rule == Escape || (rule == WhiteSpace && endsLine(in, end))) {
            writeEscaped(static_cast<unsigned char>(c), o, room);
        } else {
            softBreakFor(1, o, room);
            *o++ = char(c);
            --room;
        }
    }
    return o - out;
}

// The most a text of that many UTF-16 units can take: nine characters per
// unit (three escaped bytes; a lone line end takes two), and a soft line break
// per 73 of them.
qsizetype worstQuotedPrintableLength(qsizetype units) {
    const qsizetype escaped = 9 * units;
    return escaped + 3 * (escaped / (kBodyLineLength - 3) + 1);
}

} // namespace

QByteArray HeaderBlockEncoder::QuotedPrintableUtf8(const QString& text) {
    // Encoded in one pass into a buffer kept for the thread and sized for the
    // worst case, which the result shares instead of being copied out of it. A
    // fresh worst-case buffer per call would be too large for the heap to
    // reuse, so its pages would be new (and faulted in) on every call: once
    // the caller lets the result go (the download run writes it and drops it),
    // the next call writes into the same memory again. While the caller still
    // holds it, the next call takes a buffer of its own and leaves it alone.
    thread_local QByteArray buffer;
    if (!buffer.isDetached())
        buffer = QByteArray();
    buffer.resize(
        worstQuotedPrintableLength(text.size())); // left uninitialised: only what is written is touched
    buffer.resize(quotedPrintable(text, buffer.data()));
    return buffer;
}

QString HeaderBlockEncoder::EncodeWord(const QString& value, const QString& charset) {
    return encodedWords(value, charset, kUnlimited, kUnlimited).join(QString());
}

namespace {

// The longest line a MIME parameter may make (RFC 5322, 2.1.1).
constexpr qsizetype kParameterLineLength = 78;

// Bytes an RFC 2231 value carries as they are (attribute-char); every other
// byte is written "%XX".
constexpr std::array<bool, 256> makeAttributeSafe() {
    std::array<bool, 256> safe = makeWordSafe();
    safe['*'] = false;
    safe['/'] = false;
    for (char c : {'#', '$', '&', '.', '^', '_', '`', '|', '~'})
        safe[static_cast<unsigned char>(c)] = true;
    return safe;
}
constexpr std::array<bool, 256> kAttributeSafe = makeAttributeSafe();

// The value's characters, each as its percent-encoded UTF-8 bytes.
QStringList percentEncodedCharacters(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    QStringList characters;
    QByteArray character;
    for (qsizetype i = 0; i < utf8.size();) {
        character.clear();
        do {
            const auto byte = static_cast<unsigned char>(utf8[i++]);
            if (kAttributeSafe[byte]) {
                character.append(char(byte));
            } else {
                character.append('%');
                character.append(kHex[byte >> 4]);
                character.append(kHex[byte & 0x0F]);
            }
        } while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80);
        characters << QString::fromLatin1(character);
    }
    return characters;
}

} // namespace

QString HeaderBlockEncoder::EncodedWordParameter(qsizetype used, const QString& name, const QString& value) {
    const QString charset = QStringLiteral("UTF-8");
    const QString single =
        QStringLiteral("; ") + name + QStringLiteral("=\"") + EncodeWord(value, charset) + QLatin1Char('"');
    if (used + single.size() <= kParameterLineLength)
        return single;
    const QString start = QLatin1Char(' ') + name + QStringLiteral("=\"");
    // Each later line is a blank, a word and, on the last, the closing quote.
    const QStringList words =
        encodedWords(value, charset, kParameterLineLength - start.size(), kParameterLineLength - 2);
    return QStringLiteral(";\r\n") + start + words.join(QStringLiteral("\r\n ")) + QLatin1Char('"');
}

QString HeaderBlockEncoder::ExtendedParameter(qsizetype used, const QString& name, const QString& value) {
    const QString charset = QStringLiteral("UTF-8''");
    const QStringList characters = percentEncodedCharacters(value);
    const QString single =
        QStringLiteral("; ") + name + QStringLiteral("*=") + charset + characters.join(QString());
    if (used + single.size() <= kParameterLineLength)
        return single;
    // Sections of whole characters; a section line ends in ";" unless it is the last.
    QStringList sections;
    QString section;
    const auto sectionStart = [&](qsizetype index) {
        return QLatin1Char(' ') + name + QLatin1Char('*') + QString::number(index) + QStringLiteral("*=") +
               (index == 0 ? charset : QString());
    };
    for (const QString& character : characters) {
        if (!section.isEmpty() &&
            sectionStart(sections.size()).size() + section.size() + character.size() + 1 >
                kParameterLineLength) {
            sections << sectionStart(sections.size()) + section;
            section.clear();
        }
        section += character;
    }
    sections << sectionStart(sections.size()) + section;
    return QStringLiteral(";\r\n") + sections.join(QStringLiteral(";\r\n"));
}

QString HeaderBlockEncoder::EncodeAddressList(const QString& value, const QString& charset,
                                              const QString& separator) {
    if (value.isEmpty())
        return value;
    QString out;
    const QStringList pieces = splitAddresses(value, separator);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString mailbox = encodeMailbox(pieces.at(i), charset);
        // A blank after each separator, where a long list may fold.
        if (i > 0)
            out += mailbox.isEmpty() || mailbox.at(0).isSpace() ? separator : separator + QLatin1Char(' ');
        out += mailbox;
    }
    return out;
}

void HeaderBlockEncoder::SplitToArray(const QString& text, const QString& separator, QStringList& out) {
    if (separator.isEmpty()) {
        out.append(text);
        return;
    }
    qsizetype cut = 0;
    qsizetype pos;
    while ((pos = text.indexOf(separator, cut)) >= 0) {
        out.append(text.mid(cut, pos - cut));
        cut = pos + separator.size();
    }
    out.append(text.mid(cut));
}

bool HeaderBlockEncoder::FindFieldValue(const QString& text, const QString& name, bool lastLineHasValue,
                                        qsizetype& start, qsizetype& end) {
    qsizetype pos = 0;
    qsizetype colon = -1; // the first colon at or after pos, found again only once passed
    while (pos >= 0 && pos < text.size()) {
        if (colon < pos && (colon = text.indexOf(QLatin1Char(':'), pos)) < 0)
            return false;
        const qsizetype lineEnd = text.indexOf(kCrLf, pos);
        if (colon - pos == name.size() &&
            QStringView(text).sliced(pos, colon - pos).compare(name, Qt::CaseInsensitive) == 0) {
            if (lineEnd < 0 && !lastLineHasValue)
                return false;
            start = colon + 1;
            end = lineEnd < 0 ? text.size() : std::max(lineEnd, start);
            return true;
        }
        if (colon == pos)
            return false;
        pos = lineEnd < 0 ? -1 : lineEnd + 2;
    }
    return false;
}

QString HeaderBlockEncoder::GetHeaderField(const QString& text, const QString& name) {
    qsizetype start = 0;
    qsizetype end = 0;
    // A field on the last line runs to the end of the text.
    return FindFieldValue(text, name, true, start, end) ? text.mid(start, end - start) : QString();
}

QString HeaderBlockEncoder::MonthNumber(const QString& monthDigits) {
    for (int i = 0; i < 12; ++i)
        if (monthDigits == QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')))
            return QString::fromLatin1(kMonths[i]);
    return QString();
}

QString HeaderBlockEncoder::NormalizeDate(const QString& date, const QString& datePattern) {
    if (!datePattern.isEmpty() && !date.isEmpty())
        return normalizePatternDate(date, datePattern);
    return normalizePlainDate(date);
}

QString HeaderBlockEncoder::MessageDate(const QString& date, const HeaderBlockOptions& options,
                                        QStringList& notes) {
    const std::optional<PageDate> read = readPageDate(date, options.datePattern, notes);
    if (read && read->day.isValid() && read->time.isValid()) {
        const QDateTime wall(read->day, read->time, Qt::UTC);
        return rfc5322Date(wall, read->offset
                                     ? *read->offset
                                     : QDateTime(read->day, read->time, options.localZone).offsetFromUtc());
    }
    // A Date no reader can parse dates the mail 1970: the day the page names
    // (at midnight) or, without one, the moment the page was read stands in.
    const QDateTime stand = read && read->day.isValid() ? QDateTime(read->day, QTime(0, 0), options.localZone)
                                                        : options.readTime.toTimeZone(options.localZone);
    const QString written =
        rfc5322Date(QDateTime(stand.date(), stand.time(), Qt::UTC), stand.offsetFromUtc());
    notes << QStringLiteral("The page date \"%1\" was not understood: the message is dated %2")
                 .arg(date.trimmed(), written);
    return written;
}

HeaderBlockResult HeaderBlockEncoder::EncodeHeaderBlock(const QString& headerText,
                                                        const HeaderBlockOptions& options) {
    QString block = normaliseLineEnds(headerText);
    if (block.contains(QStringLiteral("\r\n ")) || block.contains(QStringLiteral("\r\n\r\n"))) {
        if (options.debug)
            ShowMessage(QStringLiteral("-- Before Header Value --\n") + block);
        block.replace(QStringLiteral("\r\n "), kCrLf);
        // Collapse until no empty line is left: one must never end the header early.
        while (block.contains(QStringLiteral("\r\n\r\n")))
            block.replace(QStringLiteral("\r\n\r\n"), kCrLf);
        if (block.endsWith(kCrLf))
            block.chop(2);
        if (options.debug)
            ShowMessage(QStringLiteral("-- After Header Value --\n") + block);
    }

    block = keepOneFieldOfEach(keepJoinedFieldsApart(unfoldAddressFields(block), options.encodeHeader),
                               options.encodeHeader);

    const PageField date = pageField(block, "Date");
    const PageField subject = pageField(block, "Subject");
    const PageField lists[] = {pageField(block, "From"), pageField(block, "To"), pageField(block, "CC"),
                               pageField(block, "BCC")};
    HeaderBlockResult result;
    result.date = date.value;
    result.from = lists[0].value;
    result.to = lists[1].value;
    result.subject = subject.value;

    if (!block.startsWith(kCrLf))
        block.prepend(kCrLf);
    if (options.encodeHeader) {
        const QString charset = QStringLiteral("UTF-8");
        // Long values become several encoded words and fold between them, or
        // between the addresses of a list.
        rewriteField(block, subject,
                     encodedWords(subject.value, charset, kHeaderLineLength - subject.name.size() - 2,
                                  kEncodedWordLength)
                         .join(QLatin1Char(' ')));
        for (const PageField& list : lists)
            rewriteField(block, list, EncodeAddressList(list.value, charset, QStringLiteral(",")));
    }
    if (date.found)
        rewriteField(block, date, MessageDate(date.value, options, result.notes));
    block.remove(0, 2);
    result.block = block;
    return result;
}

QString HeaderBlockEncoder::CharsetFromMetaContent(const QString& contentValue) {
    const QString lower = contentValue.toLower();
    const qsizetype at = lower.indexOf(QStringLiteral("charset"));
    if (at < 0)
        return QString();
    QString charset = lower.mid(at);
    charset.remove(QStringLiteral("charset"));
    charset.remove(QLatin1Char('='));
    return charset.trimmed();
}

namespace {

const QByteArrayView kKoreanDesignator("\x1B$)C");
constexpr char kShiftOut = 14;
constexpr char kShiftIn = 15;

// The bytes before the first NUL, within the length given.
QByteArrayView untilNul(QByteArrayView bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.first(nul);
}

} // namespace

QString HeaderBlockEncoder::DecodeIso2022Kr(QByteArrayView bytes) {
    bytes = untilNul(bytes);
    QByteArray eucKr;
    eucKr.reserve(bytes.size());
    bool secondSet = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.sliced(i).startsWith(kKoreanDesignator)) {
            i += kKoreanDesignator.size() - 1;
            continue;
        }
        const char c = bytes.at(i);
        if (c == kShiftOut || c == kShiftIn) {
            secondSet = c == kShiftOut;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        eucKr.append(secondSet && byte >= 33 && byte <= 126 ? char(byte + 128) : c);
    }
    // The shifted bytes are EUC-KR, which the Korean code page reads.
    return AnsiCodec(949).toUnicode(eucKr);
}

bool HeaderBlockEncoder::IsIso2022Kr(QByteArrayView bytes) {
    bytes = untilNul(bytes);
    return bytes.contains(kKoreanDesignator) || bytes.contains(kShiftOut) || bytes.contains(kShiftIn);
}
