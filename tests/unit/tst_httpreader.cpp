#include <ssdp/HttpFetcher.h>
#include <ssdp/HttpReader.h>
#include <tests/support/Literals.h>
#include <tests/support/Table.h>

#include <memory>

using namespace Velmora::Tests;
using namespace Velmora::SSDP;

inline const QByteArray BODY("<a>b</a>");
inline const QByteArray OK("HTTP/1.1 200 OK\r\n");
/// The rest of a reply with BODY.
inline const QByteArray LENGTH = "Content-Length: 8\r\n\r\n" + BODY;
inline const QByteArray CHUNKED = OK + "Transfer-Encoding: chunked\r\n\r\n";
inline const QByteArray CHUNKS = "8\r\n" + BODY + "\r\n0\r\n\r\n";
inline const QByteArray INTERIM("HTTP/1.1 100 Continue\r\n\r\n");

namespace {

const int KIB = 1024;
const int MAX_BODY = 16 * KIB * KIB;

// Outcomes of a reply with BODY, as outcomeOf() writes them.
const char WHOLE[] = "finished 200, keeps: <a>b</a>";
const char LAST[] = "finished 200, closes: <a>b</a>";
const char OPEN[] = "closed 200, closes: <a>b</a>"; ///< The end of the connection ends the body.

QByteArray taken(HttpReader& reader)
{
    QByteArray result(static_cast<int>(reader.body.size()), '\0');
    const qint64 size = reader.body.take(result.data(), result.size());
    return reader.body.size() == 0 ? result.left(static_cast<int>(size)) : "not all was taken"_ba;
}

/// Reads @p bytes until the end of the reply. Returns how many belong to it.
qint64 readSegments(HttpReader& reader, const QByteArray& bytes, qint64 segment)
{
    qint64 used = 0;
    for (qint64 i = 0; i < bytes.size() && reader.isReading(); i += segment)
        used += reader.read(bytes.constData() + i, qMin<qint64>(segment, bytes.size() - i));
    return used;
}

/// Reads the first @p first bytes, then the others in segments. Returns the state, the status, whether the
/// connection can be used again, how many bytes do not belong to the reply, and the body, as in WHOLE.
QByteArray outcomeOf(const QByteArray& bytes, int first, int segment)
{
    const char* const states[] = {"reading the head", "reading the body", "finished", "malformed",
                                  "out of bounds"};
    HttpReader reader;
    qint64 used = readSegments(reader, bytes.left(first), first + 1);
    used += readSegments(reader, bytes.mid(first), segment);
    const HttpReader::State state = reader.state();
    QByteArray result = reader.keepsConnection() ? ", keeps" : ", closes";
    if (used != bytes.size())
        result += ", " + QByteArray::number(bytes.size() - used) + " unread";
    reader.close();
    return (reader.state() == state ? states[state] : "closed") + (' ' + QByteArray::number(reader.statusCode()))
        + result + ": " + taken(reader);
}

/// Reads @p bytes byte by byte, and cut in two at every place. A long reply is cut at fewer places.
QList<QByteArray> outcomesOf(const QByteArray& bytes)
{
    const int size = static_cast<int>(bytes.size());
    QList<QByteArray> result{outcomeOf(bytes, 0, 1)};
    for (int cut = 0; cut <= size; cut += 1 + size / 1000)
        result << outcomeOf(bytes, cut, size);
    return result;
}

void row(const QByteArray& name, const QByteArray& bytes, const QByteArray& expected)
{
    QTest::newRow(name.constData()) << bytes << expected;
}

/// Adds a row for each of @p texts. The text replaces "*" in @p pattern and names the row.
void each(const QByteArray& pattern, const QByteArray& expected, const QList<QByteArray>& texts)
{
    for (const QByteArray& text : texts)
        row(std::unique_ptr<char[]>(QTest::toString(text)).get(), QByteArray(pattern).replace('*', text),
            expected);
}

} // namespace

/// The request of the HTTP client, and how it reads replies.
class HttpReaderTest : public QObject
{
    Q_OBJECT

    static void headRows()
    {
        each("*" + BODY, WHOLE,
             listOf("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", "HTTP/1.1 200 OK\nContent-Length: 8\n\n",
                    "HTTP/1.1 200 OK\nContent-Length: 8\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 8\n\n",
                    "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\n", "HTTP/1.1 200 OK\nContent-Length: 8\n\r\n",
                    "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n \r\n\r\n"));
        each("*" + OK + LENGTH, WHOLE, listOf("\r\n", "\n", "\r\n\r\n\r\n", "\r\n\n", " ", " \t\r\n"));
        row("nothing", "", "reading the head 0, closes: ");
        row("no head", BODY, "reading the head 0, closes: ");
        row("a status line without an end", "HTTP/1.1 200", "reading the head 0, closes: ");
        row("a head without an end", OK + "A: b\r\n", "reading the head 200, closes: ");
        row("a head of fields only", "Content-Length: 8\r\n", "malformed 8, closes: ");

        each("*\r\n" + LENGTH, WHOLE,
             listOf("HTTP/1.1 200 ", "HTTP/1.1 200", "HTTP/1.1 200 This is all I have",
                    "HTTP/1.1 200 \xdc\x62\x65r", "HTTP/1.1 200 O\0K"_ba, "HTTP/1.1 200 " + QByteArray(10000, 'x'),
                    "HTTP/1.1 200   OK", "HTTP/1.1 200 OK   ", "HTTP/1.1   200   OK", "http/1.1 200 OK",
                    "Http/1.1 200 OK", "HTTP/1.2 200 OK", "HTTP/1.9 200 OK", "HTTP/0.9 200 OK"));
        each("*\r\n" + LENGTH, LAST, listOf("HTTP/1.0 200 OK", "HTTP/2.0 200 OK"));
        each("*\r\n", "malformed 0, closes: ",
             listOf("<a>", "200 OK", "HTTP/1.1", "HTTP/1.1 ", "HTTP/1.1 OK", "HTTP/1.1 200x OK",
                    "HTTP/1.1 99999999999 OK"));
        row("another protocol", "ICY 200 OK\r\n", "malformed 200, closes: ");
        row("another protocol with a version", "RTSP/1.0 200 OK\r\n", "malformed 200, closes: ");

        for (const char* const status : {"0", "20", "99", "1000", "0200", "+200", "-200"})
            row(status, "HTTP/1.1 "_ba + status + " X\r\n" + LENGTH,
                "finished " + QByteArray::number(atoi(status)) + ", keeps: <a>b</a>");
        for (const QByteArray& status : {"204"_ba, "304"_ba}) {
            const QByteArray line = "HTTP/1.1 " + status + " X\r\n";
            each(line + "*\r\n", "finished " + status + ", keeps: ",
                 listOf("", "Content-Length: 0\r\n", "Content-Length: 8\r\n", "Transfer-Encoding: chunked\r\n"));
            row("a body after a status without one", line + LENGTH, "finished " + status + ", keeps, 8 unread: ");
        }

        each("*" + OK + LENGTH, WHOLE,
             listOf(INTERIM, "HTTP/1.1 100 Continue\r\nServer: x\r\nX: y\r\n\r\n", "HTTP/1.1 100\r\n\r\n",
                    "HTTP/1.1 100 Continue\n\n", "HTTP/1.0 100 Continue\r\n\r\n", INTERIM.repeated(3),
                    "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n",
                    "HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
                    "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
                    "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n", "HTTP/1.1 199 X\r\n\r\n",
                    INTERIM + "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\nX: y\n\n"));
        row("interim reply before 404", INTERIM + "HTTP/1.1 404 No\r\n" + LENGTH, "finished 404, keeps: <a>b</a>");
        row("interim reply before one without a length", INTERIM + OK + "\r\n" + BODY, OPEN);
        row("interim reply before a chunked one", INTERIM + CHUNKED + CHUNKS, WHOLE);
        row("interim reply alone", INTERIM, "reading the head 0, closes: ");
        row("interim reply and half of a reply", INTERIM + OK + "Content-Le", "reading the head 200, closes: ");
    }

    static void fieldRows()
    {
        each(
            OK + "*" + LENGTH, WHOLE,
            listOf("X: a\r\n b\r\n", "X: a\r\n\tb\r\n", "X: a\r\n b\r\n   c\r\n", " X: y\r\n",
                   "X: y\r\n Content-Length: 3\r\n", "Content-Length 9\r\n", "Content-LengthX: 9\r\n", "hello\r\n",
                   ": hello\r\n", "X:\r\n", ":\r\n", "X:: y\r\n", "X: a\rb\r\n", "X\xe9: \xff\xfe\r\n",
                   "X: a\0b\r\n"_ba, "X\0Y: a\r\n"_ba, "X-Field: value of it\r\n"_ba.repeated(2000),
                   "X: " + QByteArray(60000, 'x') + "\r\n", QByteArray(60000, 'x') + ": y\r\n",
                   "Set-Cookie: a=b; path=/\r\n"_ba.repeated(500),
                   "Connection: keep-alive\r\nKeep-Alive: max=100\r\n",
                   "Connection: Keep-Alive, Upgrade\r\nUpgrade: h2c\r\n", "Proxy-Connection: keep-alive\r\n",
                   "Strict-Transport-Security: max-age=99999\r\n",
                   "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nAge: -1\r\n",
                   "Content-Type: text/xml; charset=\"utf-16\"\r\n", "Content-Encoding: gzip\r\n",
                   "Content-Encoding:\r\n", "Transfer-Encoding: identity\r\n", "Transfer-Encoding:\r\n",
                   "SERVER: Linux/1 UPnP/1.1 x/2\r\nEXT:\r\nCONTENT-LANGUAGE: en\r\nCACHE-CONTROL: no-cache\r\n"));
        each(OK + "*" + LENGTH, LAST,
             listOf("Connection: close\r\n", "CONNECTION: Close\r\n", "Connection: x, Close\r\n",
                    "Proxy-Connection: close\r\n"));
        each("HTTP/1.0 200 OK\r\n*" + LENGTH, WHOLE,
             listOf("Connection: Keep-Alive\r\n", "Proxy-Connection: keep-alive\r\n"));

        each(OK + "*\r\n\r\n" + BODY, WHOLE,
             listOf("content-length: 8", "CONTENT-LENGTH: 8", "cOnTeNt-LeNgTh: 8", "Content-Length : 8",
                    "Content-Length\t: 8", "Content-Length \t: 8", "Content-Length:8", "Content-Length:\r\n 8",
                    "Content-Length:\r\n\t8", "Content-Length: 0008", "Content-Length:    8   ",
                    "Content-Length:\t8\t", "Content-Length: +8", "Content-Length: 8\0"_ba,
                    "Content-Length: 8\r\nContent-Length: 8", "Content-Length: 8\r\nContent-Length: 4",
                    "Content-Length: 8\r\nContent-Length: 80"));
        row("a folded length, lines end in LF", "HTTP/1.1 200 OK\nContent-Length:\n 8\n\n" + BODY, WHOLE);
        row("length 0", OK + "Content-Length: 0\r\n\r\n", "finished 200, keeps: ");
        row("length 0 and a body", OK + "Content-Length: 0\r\n\r\n" + BODY, "finished 200, keeps, 8 unread: ");
        row("a shorter length", OK + "Content-Length: 4\r\n\r\n" + BODY, "finished 200, keeps, 4 unread: <a>b");
        row("a shorter length, a longer one", OK + "Content-Length: 4\r\n" + LENGTH,
            "finished 200, keeps, 4 unread: <a>b");
        row("a second reply", OK + LENGTH + OK + LENGTH, "finished 200, keeps, 46 unread: <a>b</a>");
        row("a line after the body", OK + LENGTH + "\r\n", "finished 200, keeps, 2 unread: <a>b</a>");
        each(OK + "Content-Length: *\r\n\r\n" + BODY, "reading the body 200, closes: <a>b</a>",
             listOf("9", "16777217", "2147483647", "4294967304"));
        each(OK + "Content-Length: *\r\n\r\n" + BODY, OPEN,
             listOf("-8", "-1", "-0", "abc", "8abc", "8;", "0x8", "8.0", "8 8", "\"8\"", "", "0 8", "8, 8", "8, 4",
                    "18446744073709551624", "99999999999999999999999999"));
        each(OK + "*\r\n" + BODY, OPEN,
             listOf("", "Content-Lengthy: 3\r\n", "X-Content-Length: 3\r\n", "X: y\r\n Content-Length: 3\r\n",
                    "hello\r\n", "Connection: keep-alive\r\n", "Connection: close\r\n",
                    "Transfer-Encoding: gzip\r\n", "Transfer-Encoding: identity\r\n",
                    "Transfer-Encoding: x-chunked\r\n", "Transfer-Encoding: chunkedx\r\n"));
        row("HTTP/1.0 without a field, lines end in LF", "HTTP/1.0 200 OK\n\n" + BODY, OPEN);
        row("404 without a length", "HTTP/1.1 404 Not Found\r\n\r\n" + BODY, "closed 404, closes: <a>b</a>");
        row("no length and no body", OK + "\r\n", "closed 200, closes: ");
        QByteArray every(256, '\0');
        for (int i = 0; i < every.size(); ++i)
            every[i] = static_cast<char>(i);
        row("every byte in the body", OK + "Content-Length: 256\r\n\r\n" + every, "finished 200, keeps: " + every);
    }

    static void chunkRows()
    {
        each(CHUNKED + "*\r\n" + BODY + "\r\n0\r\n\r\n", WHOLE,
             listOf("8", "0008", QByteArray(40, '0') + "8", "8   ", "8\t", "  8", " 8 ;a", "8;a=b",
                    "8;a=\"b;0\";c", "8 ; a = b", "8;", "8;\xe9=\xff", "8;" + QByteArray(1000, 'x'), "+8", "0x8",
                    "\r\n8"));
        each(CHUNKED + "8\r\n" + BODY + "\r\n*\r\n\r\n", WHOLE,
             listOf("00000", "0  ", "0;c", "0;", "0\r\nX: y", "0\r\nA: b\r\nC: d\r\n e\r\nF: g",
                    "0\r\nContent-Length: 3"));
        each(CHUNKED + "*", WHOLE,
             listOf("8\n<a>b</a>\n0\n\n", "8\n<a>b</a>\r\n0\r\n\n", "8\n<a>b</a>\n0\nX: y\n\n",
                    "3\r\n<a>\r\n5\r\nb</a>\r\n0\r\n\r\n", "3\r\n<a>5\r\nb</a>\r\n0\r\n\r\n",
                    "1\r\n<\r\n1\r\na\r\n1\r\n>\r\n5\r\nb</a>\r\n0\r\n\r\n"));
        row("chunks, lines end in LF", "HTTP/1.1 200\nTransfer-Encoding: chunked\n\n8\n" + BODY + "\n0\n\n",
            WHOLE);
        row("no chunk", CHUNKED + "0\r\n\r\n", "finished 200, keeps: ");
        row("size in upper case", CHUNKED + "A\r\n0123456789\r\n0\r\n\r\n", "finished 200, keeps: 0123456789");
        row("size in lower case", CHUNKED + "00a\r\n0123456789\r\n0\r\n\r\n", "finished 200, keeps: 0123456789");
        row("404, chunked", QByteArray(CHUNKED + CHUNKS).replace("200", "404"), "finished 404, keeps: <a>b</a>");
        row("surplus after the last chunk", CHUNKED + CHUNKS + "HTTP/1.1",
            "finished 200, keeps, 8 unread: <a>b</a>");
        each(OK + "*\r\n\r\n" + CHUNKS, WHOLE,
             listOf(
                 "Transfer-Encoding: Chunked", "TRANSFER-ENCODING: CHUNKED", "Transfer-Encoding:chunked",
                 "Transfer-Encoding:   chunked   ", "Transfer-Encoding:\r\n chunked",
                 "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "Transfer-Encoding: chunked, chunked",
                 "Transfer-Encoding: chunked;q=1", "Transfer-Encoding: identity, chunked",
                 "Transfer-Encoding: x, CHUNKED", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity",
                 "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked", "Transfer-Encoding: gzip, chunked",
                 "Transfer-Encoding: chunked, gzip", "Content-Length: 3\r\nTransfer-Encoding: chunked",
                 "Transfer-Encoding: chunked\r\nContent-Length: 300",
                 "Content-Length: 8\r\nTransfer-Encoding: chunked"));
        row("chunks and the end of the connection", OK + "Connection: close\r\n" + CHUNKED.mid(OK.size()) + CHUNKS,
            LAST);
        row("chunks of HTTP/1.0", QByteArray(CHUNKED + CHUNKS).replace("1.1", "1.0"), LAST);

        each(CHUNKED + "*\r\n" + BODY + "\r\n0\r\n\r\n", "malformed 200, closes, 15 unread: ",
             listOf("ffffffffffffffffff", "ffffffffffffffff", "10000000000000008", "-8", "zz", "8z", ";a=b"));
        row("an empty size", CHUNKED + "\r\n" + BODY + "\r\n", "malformed 200, closes: ");
        row("no size after a chunk", CHUNKED + "8\r\n" + BODY + "\r\nzz\r\n\r\n",
            "malformed 200, closes, 2 unread: <a>b</a>");
        row("a chunk that is longer than its size", CHUNKED + "7\r\n" + BODY + "\r\n0\r\n\r\n",
            "malformed 200, closes, 5 unread: <a>b</a");
        each(CHUNKED + "*", "reading the body 200, closes: <a>b</a>",
             listOf("7fffffffffffffff\r\n<a>b</a>", "100000008\r\n<a>b</a>", "8\r\n<a>b</a>\r\n",
                    "8\r\n<a>b</a>\r\n0\r\n"));
    }

private Q_SLOTS:
    void replyIsReadInAnySegments_data()
    {
        const Table<QByteArray, QByteArray> row("bytes", "expected");
        headRows();
        fieldRows();
        chunkRows();
    }

    void replyIsReadInAnySegments()
    {
        QFETCH(const QByteArray, bytes);
        QFETCH(const QByteArray, expected);
        const QList<QByteArray> outcomes = outcomesOf(bytes);
        for (const QByteArray& actual : outcomes)
            QCOMPARE(actual, expected);
    }

    void everyStatusMayHaveABody()
    {
        for (int status = 200; status < 1000; ++status) {
            HttpReader reader;
            const QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + "\r\n" + LENGTH;
            reader.read(bytes.constData(), bytes.size());
            QCOMPARE(reader.statusCode(), status);
            QCOMPARE(taken(reader), status == 204 || status == 304 ? QByteArray() : BODY);
        }
    }

    void nonsenseIsReadAlikeInAnySegments()
    {
        const QList<QByteArray> replies =
            listOf("HTTP/1.1 200 OK\r\r\nContent-Length: 8\r\r\n\r\r\n" + BODY,
                   "HTTP/1.1 200 OK\rContent-Length: 8\r\r" + BODY, "hello\r\n" + OK + LENGTH,
                   "\xef\xbb\xbf" + OK + LENGTH, "HTTP/1.1\t200 OK\r\n" + LENGTH, "HTTP/1.1 200\tOK\r\n" + LENGTH,
                   "HTTP/1.10 200 OK\r\n" + LENGTH, "HTTP/11.1 200 OK\r\n" + LENGTH, "HTTP/2 200 OK\r\n" + LENGTH,
                   "HTTP/1 200 OK\r\n" + LENGTH, "HTTP 200 OK\r\n" + LENGTH, "HTTP/x.y 200 OK\r\n" + LENGTH,
                   CHUNKED + "9\r\n" + BODY + "\r\n0\r\n\r\n", CHUNKED + BODY);
        for (const QByteArray& reply : replies) {
            const QList<QByteArray> outcomes = outcomesOf(reply);
            for (const QByteArray& actual : outcomes)
                QCOMPARE(actual, outcomes.at(0));
        }
    }

    void boundsHold_data()
    {
        const Table<QByteArray, QByteArray, QByteArray, QByteArray, int> row("before", "pattern", "last", "end",
                                                                             "bound");
        // "before" does not count. Fillers between "last" and "end" make the rest as long as the bound.
        const int lines = 64 * KIB;
        const QByteArray end = "\r\nContent-Length: 0\r\n\r\n";
        row("status line", "", "", "HTTP/1.1 200 ", end, lines);
        row("a name", "", "", OK, ": y" + end, lines);
        row("a value", "", "", OK + "A: ", end, lines);
        row("fields", "", "", OK + "A:\n"_ba.repeated(10000) + "A:", end, lines);
        row("a folded field", "", "", OK + "A:" + "\n x"_ba.repeated(10000), end, lines);
        row("lines without a colon", "", "", OK + "x\n"_ba.repeated(10000), end, lines);
        row("empty lines", "", "\n", OK + "A:", end, lines);
        row("interim replies", "", "HTTP/1.1 100 C\r\n\r\n", "HTTP/1.1 100 ", "\r\n\r\n", lines);
        row("field of an interim reply", "", "", "HTTP/1.1 103 Early Hints\r\nX: ", "\r\n\r\n", lines);
        row("a head after an interim reply", "HTTP/1.1 100 C\r\n\r\n", "", OK + "A: ", end, lines);
        row("digits of a chunk's size", CHUNKED, "0", "", "\r\n", lines);
        row("a chunk extension", CHUNKED, "", "0;", "\r\n", lines);
        // The end of the line after a chunk counts, too.
        row("a chunk extension of the second chunk", CHUNKED + "1\r\na", "", "\r\n0;", "\r\n", lines);
        row("empty lines between chunks", CHUNKED + "1\r\na", "\r\n", "0;", "\r\n", lines);
        row("a trailer", CHUNKED + "0\r\n", "", "A: ", "\r\n\r\n", lines);
        row("trailers", CHUNKED + "0\r\n", "A:\n", "A:", "\r\n\r\n", lines);
        row("a body up to the end", OK + "\r\n", "", "", "", MAX_BODY);
        row("a body of a length", OK + "Content-Length: 99999999\r\n\r\n", "", "", "", MAX_BODY);
        row("a body of one chunk", CHUNKED + "fffffff\r\n", "", "", "", MAX_BODY);
    }

    void boundsHold()
    {
        QFETCH(const QByteArray, before);
        QFETCH(const QByteArray, pattern);
        QFETCH(const QByteArray, last);
        QFETCH(const QByteArray, end);
        QFETCH(const int, bound);
        const int room = bound - static_cast<int>(last.size() + end.size());
        const int repetitions = pattern.isEmpty() ? 0 : room / static_cast<int>(pattern.size());
        const QByteArray repeated = pattern.repeated(repetitions);
        for (const int segment : {1, 1000, 64 * KIB, 32 * KIB * KIB}) {
            if (segment == 1 && bound == MAX_BODY)
                continue; // It would take seconds.
            for (const int over : {0, 1}) {
                const QByteArray fillers(room - static_cast<int>(repeated.size()) + over, 'x');
                const QByteArray bytes = before + repeated + last + fillers + end;
                QCOMPARE(bytes.size() - before.size(), bound + over);
                HttpReader reader;
                const qint64 used = readSegments(reader, bytes, segment);
                QCOMPARE(reader.state() == HttpReader::OutOfBounds, over == 1);
                QVERIFY(over || used == bytes.size());
                QVERIFY(reader.body.size() <= MAX_BODY);
                QVERIFY(!over || !reader.keepsConnection());
            }
        }
    }

    void replyWithoutAnEndIsOutOfBounds()
    {
        // The part after "~" is repeated.
        const QList<QByteArray> heads =
            listOf("~x", "~\0"_ba, "~\r\n", "HTTP/1.1 200 ~x", OK + "~x", OK + "X: ~y", OK + "~X: y\r\n",
                   OK + "X: y\r\n~ z\r\n", OK + "X: y\r\n~ \r\n", OK + "~x\r\n", '~' + INTERIM,
                   "~HTTP/1.1 102\n\n", "HTTP/1.1 103 Early Hints\r\n~X: y\r\n", CHUNKED + "~0", CHUNKED + "8;~x",
                   CHUNKED + "8~ ", CHUNKED + "0;~x", CHUNKED + "1\r\nx~\r\n",
                   CHUNKED + "1\r\nx\r\n0\r\n~X: y\r\n", CHUNKED + "1\r\nx\r\n0\r\nX: ~y");
        const QByteArray chunk = "400\r\n" + QByteArray(KIB, 'x') + "\r\n";
        const QList<QByteArray> bodies = listOf(OK + "\r\n~x", OK + "Content-Length: 1000000000000\r\n\r\n~x",
                                                CHUNKED + "7fffffffffffffff\r\n~x", CHUNKED + '~' + chunk);
        for (const QByteArray& reply : heads + bodies) {
            const QList<QByteArray> parts = reply.split('~');
            const int size = bodies.contains(reply) ? MAX_BODY + KIB * KIB : 64 * KIB;
            HttpReader reader;
            readSegments(reader, parts.at(0) + parts.at(1).repeated(1 + size / int(parts.at(1).size())), 16 * KIB);
            QVERIFY2(reader.state() == HttpReader::OutOfBounds, reply.left(100).constData());
        }
    }

    void chunksMayBeMany()
    {
        QByteArray body;
        for (int i = 0; body.size() < 15 * KIB * KIB; ++i)
            body += QByteArray::number(i) + '\n';
        // All lines of the chunks together may be longer than the limit of the body.
        const auto inChunks = [&body](int count, int size, const QByteArray& extension) {
            QByteArray chunks = CHUNKED;
            for (int i = 0; i < count; ++i)
                chunks += QByteArray::number(size, 16) + extension + "\r\n" + body.mid(i * size, size) + "\r\n";
            HttpReader reader;
            readSegments(reader, chunks + "0\r\n\r\n", 64 * KIB);
            return reader.state() == HttpReader::Finished && taken(reader) == body.left(count * size);
        };
        QVERIFY(inChunks(15 * KIB, 1000, ""));
        QVERIFY(inChunks(KIB * KIB, 1, ""));
        QVERIFY(inChunks(200 * 1000, 1, ';' + QByteArray(100, 'x')));
        QVERIFY(inChunks(1000, 10, ';' + QByteArray(1000, 'x')));
    }

    void nothingIsReadAfterTheEnd()
    {
        for (const char* const bytes : {"HTTP/1.1 204 No Content\r\n\r\n", "no HTTP\r\n"}) {
            HttpReader reader;
            reader.read(bytes, static_cast<qint64>(qstrlen(bytes)));
            const HttpReader::State state = reader.state();
            QVERIFY(!reader.isReading());
            QCOMPARE(reader.read("HTTP/1.1 200 OK\r\n\r\nabc", 22), qint64(0));
            QCOMPARE(reader.state(), state);
            QCOMPARE(reader.body.size(), qint64(0));
        }
    }

    void callerMayGiveUp()
    {
        HttpReader reader;
        reader.read("HTTP/1.1 200 OK\r\n\r\nabc", 22);
        reader.exceed();
        QCOMPARE(reader.state(), HttpReader::OutOfBounds);
        QVERIFY(!reader.close());
        QVERIFY(!reader.keepsConnection());
        QCOMPARE(reader.read("x", 1), qint64(0));
    }

    void bodyMayBeTakenWhileItComes()
    {
        HttpReader reader;
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
        reader.read(head.constData(), head.size());
        QByteArray whole;
        const QByteArray piece(100 * KIB, 'x');
        // The bound includes the bytes that were taken.
        while (reader.isReading()) {
            reader.read(piece.constData(), piece.size());
            whole += taken(reader);
        }
        QCOMPARE(reader.state(), HttpReader::OutOfBounds);
        QVERIFY(whole.size() <= MAX_BODY && whole.size() > MAX_BODY - piece.size());
    }

    void queueKeepsTheOrder()
    {
        QByteArray expected;
        for (int i = 0; expected.size() < 300 * KIB; ++i)
            expected += QByteArray::number(i) + ' ';
        for (const int written : {1, 7, 1000, 70000}) {
            for (const int read : {1, 9, 70001}) {
                ByteQueue queue;
                QByteArray result;
                QByteArray part(read, '\0');
                for (int i = 0; i < expected.size(); i += written) {
                    const QByteArray next = expected.mid(i, written);
                    queue.append(next.constData(), next.size());
                    // The queue grows and shrinks at the same time.
                    if (queue.size() >= 2 * read)
                        result += part.left(static_cast<int>(queue.take(part.data(), read)));
                }
                QCOMPARE(queue.size(), qint64(expected.size() - result.size()));
                while (queue.size() > 0)
                    result += part.left(static_cast<int>(queue.take(part.data(), read)));
                QVERIFY(result == expected);
                QCOMPARE(queue.take(part.data(), read), qint64(0));
            }
        }
        ByteQueue queue;
        queue.append("abc", 3);
        queue.clear();
        QCOMPARE(queue.size(), qint64(0));
        queue.append("de", 2);
        char part[4] = {};
        QCOMPARE(queue.take(part, 4), qint64(2));
        QCOMPARE(QByteArray(part), "de"_ba);
    }

    void requestNamesPathAndHost_data()
    {
        const Table<QString, QByteArray, QByteArray> row("location", "target", "host");
        const auto at = [&](const QByteArray& location, const QByteArray& target, const QByteArray& host) {
            row(location, location, target, host);
        };
        const auto path = [&](const QByteArray& text, const QByteArray& target) {
            at("http://10.77.1.1:8080" + text, target, "10.77.1.1:8080");
        };
        // As with the client of Qt 4.8, dots stay.
        const QList<QByteArray> unchanged =
            listOf("/", "/desc.xml", "/a/b/c.xml", "/a?b=c", "/a?b/c?d=e;f&g", "/a?", "/a%20b?c%20d",
                   "/a/../b/./c", "//a//b", "/a:b@c;d=e,f+g!h$i&j'k(l)*m~n");
        for (const QByteArray& text : unchanged)
            path(text, text);
        path("", "/");
        path("?b=c", "/?b=c");
        path("#b", "/");
        path("/a#b", "/a");
        path("/a?b#c?d", "/a?b");
        path("/a b?c d", "/a%20b?c%20d");
        path("/\xc3\xa9?\xc3\xa9", "/%C3%A9?%C3%A9");
        path("/a%2Fb%41?c%2Fd%41", "/a%2FbA?c%2FdA");
        path("/a%zz", "/a%25zz");
        path("/a|b\"c<d>?e|f\"g<h>", "/a%7Cb%22c%3Cd%3E?e%7Cf%22g%3Ch%3E");
        path("/a[b]{c}^`?d[e]", "/a[b]%7Bc%7D%5E%60?d[e]");
        at("http://10.77.1.1/a", "/a", "10.77.1.1");
        at("http://10.77.1.1:80/a", "/a", "10.77.1.1:80");
        at("http://10.77.1.1:/a", "/a", "10.77.1.1");
        at("HTTP://10.77.1.1:8080/a", "/a", "10.77.1.1:8080");
        at("http://[::1]/a", "/a", "[::1]");
        at("http://[::1]:8080/a", "/a", "[::1]:8080");
        at("http://localhost:8080/a", "/a", "localhost:8080");
        at("http://user:secret@10.77.1.1:8080/a", "/a", "10.77.1.1:8080");
    }

    void requestNamesPathAndHost()
    {
        QFETCH(const QString, location);
        QFETCH(const QByteArray, target);
        QFETCH(const QByteArray, host);
        QCOMPARE(HttpFetcher::requestMessage(QUrl(location)),
                 "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    }

    void fieldsOfTheHead()
    {
        HttpReader reader;
        QCOMPARE(reader.announcedLength(), qint64(-1));
        const QByteArray redirect =
            "HTTP/1.1 302  Moved  away \r\nLocation : /other \r\nContent-Length: 7\r\n\r\n";
        reader.read(redirect.constData(), redirect.size());
        QCOMPARE(reader.statusCode(), 302);
        QCOMPARE(reader.reason(), "Moved  away"_ba);
        QCOMPARE(reader.location(), "/other"_ba);
        QCOMPARE(reader.announcedLength(), qint64(7));

        HttpReader inChunks;
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n";
        inChunks.read(chunked.constData(), chunked.size());
        QCOMPARE(inChunks.announcedLength(), qint64(-1));
        QCOMPARE(inChunks.location(), QByteArray());
    }
};

QTEST_APPLESS_MAIN(HttpReaderTest)
#include "tst_httpreader.moc"
