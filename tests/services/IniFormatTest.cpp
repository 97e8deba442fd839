/*
 * Holds the INI reader and writer to the behaviour of QSettings, which serves as the reference.
 * The same bytes go through both readers, every key and value is turned into a plain string, and
 * the two lists must be equal. Writing is checked the other way round: the same keys and values go
 * into a QSettings object and into a map, and the two resulting files must match byte for byte.
 * Inputs are hand-picked files for the known corner cases and random ones drawn from fixed seeds,
 * so a failure repeats on the next run.
 */
#include "services/IniFormat.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <random>
#include <string>
#include <vector>

namespace vell {
namespace {

using ini::TText;
using ini::TValue;

// Passes the length explicitly, so a zero unit inside the text does not end it; the units are
// copied as they are, lone surrogates included.
QString Q(const TText& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The way back from Q, again by length and not by terminator.
TText T(const QString& text) {
    return TText(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// How a value reads, told the same way for ours and for Qt's: its kind and its content.
std::string Describe(const TValue& value) {
    using K = TValue::TKind;
    TText text;
    switch (value.Kind) {
    // Content is told in hex so that control characters and invisible ones show up in a failure
    // message.
    case K::Text: return "text:" + QString(Q(value.Text)).toUtf8().toHex().toStdString();
    case K::Bytes: return "bytes:" + QByteArray::fromStdString(value.Bytes).toHex().toStdString();
    case K::Invalid: return "invalid";
    // The items are joined with U+2063 and not with a comma, so the list a, b does not read the
    // same as a list with the one item "a,b".
    case K::TextList: {
        QStringList list;
        for (const TText& item : value.List)
            list << Q(item);
        return "list:" + list.join(QChar(0x2063)).toUtf8().toHex().toStdString();
    }
    // A mixed list is told by its length alone, here and in the overload for Qt; the items
    // themselves are not compared.
    case K::Mixed: return "mixed:" + std::to_string(value.Items.size());
    // These are compared by their text form only: ValueText has to give what QVariant::toString
    // gives. The exact type is not part of the result, so an int 5 and a 64-bit 5 read alike.
    case K::Number:
    case K::Other:
        ini::ValueText(value, text);
        return "typed:" + Q(text).toUtf8().toHex().toStdString();
    }
    return "?";
}

// The prefixes have to stay the same as in the overload above, because the two results are
// compared as plain strings.
std::string Describe(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString: return "text:" + value.toString().toUtf8().toHex().toStdString();
    case QMetaType::QByteArray: return "bytes:" + value.toByteArray().toHex().toStdString();
    case QMetaType::UnknownType: return "invalid";
    case QMetaType::QStringList:
        return "list:" + value.toStringList().join(QChar(0x2063)).toUtf8().toHex().toStdString();
    case QMetaType::QVariantList: return "mixed:" + std::to_string(value.toList().size());
    default: return "typed:" + value.toString().toUtf8().toHex().toStdString();
    }
}

// What Qt's settings class reads from a file and what we read, key by key.
struct TReadBoth {
    // Pairs of key in hex and described value. As vectors are compared in order, our map has to
    // list its keys in the order allKeys gives them.
    std::vector<std::pair<std::string, std::string>> Qt, Ours;
};

// Qt reads the file from disk while ours parses the same bytes from memory. A key that is not in
// normalised form gets "-" on both sides, so its presence is still compared though its value is
// not.
TReadBoth ReadBoth(const std::string& path, const std::string& bytes) {
    test::WriteFileBytes(path, bytes);
    TReadBoth result;
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        // The class looks keys up normalised; a key that is not cannot be asked for.
        const bool askable = !key.isEmpty() && T(key) == ini::NormalizedKey(T(key));
        result.Qt.emplace_back(key.toUtf8().toHex().toStdString(),
                               askable ? Describe(settings.value(key)) : std::string("-"));
    }
    ini::TMap map;
    ini::Parse(bytes, map);
    for (const auto& [key, value] : map)
        result.Ours.emplace_back(Q(key).toUtf8().toHex().toStdString(),
                                 !key.empty() && key == ini::NormalizedKey(key) ? Describe(value) : std::string("-"));
    return result;
}

class IniFormatTest : public ::testing::Test {
protected:
    // Qt's settings class keeps what it read of a file by name; every file here gets a new name.
    std::string NextFile() { return Dir.Path() + "/f" + std::to_string(Count++) + ".conf"; }
    test::TempDir Dir;
    int Count = 0;
};

TEST_F(IniFormatTest, HandWrittenFilesReadAsQtReadsThem) {
    // Each entry is a whole file, and literals without a comma between them belong to the same
    // one. They pass as C strings, so an entry cannot hold a real zero byte; the \\0 in them is a
    // backslash and a digit, for the parser to decode. One literal is split after \xa0 because the
    // digit 1 that follows would otherwise be taken into the hex escape.
    const char* files[] = {
        "a=1\nb = spaced value  \n  c\t=\t\"quoted, kept \"  \n",
        "\xEF\xBB\xBF[S]\r\nk=v\r\n\r\n[T]\rk2=v2\r",
        "; comment\n# not a comment\nk=1 ; trailing comment\nq=\"a;b\"\n[S] ; note\nx=1\n",
        "[General]\ng=1\n[general]\nh=2\n[%General]\ni=3\n[%general]\nj=4\n[GENERAL]\nk=5\n",
        "[a%20b%U4E2D%E9\\sub]\nk%2Fx\\y=1\n[%zz]\nk%U12=2\n%=3\n%U=4\n%1=5\n",
        "list=a, b ,c\nquotedlist=\"a\", \"b,c\" , d\none=a,\nempty=,\nlead=,a\n",
        "at=@x\natat=@@x\nba=@ByteArray(a\\0b\\xff)\nstr=@String(\\0x)\ninv=@Invalid()\n"
        "rect=@Rect(1 2 3 4)\nbadrect=@Rect(1 2)\nsize=@Size(3 4)\npt=@Point(5 6)\nnoclose=@ByteArray(x\n"
        "mixed=a, @x, @@y\natlist=@@a, b\n",
        "int=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\nneg=@Variant(\\0\\0\\0\\x2\\xff\\xff\\xff\\xfe)\n"
        "bool=@Variant(\\0\\0\\0\\x1\\x1)\nll=@Variant(\\0\\0\\0\\x4\\0\\0\\0\\x1\\0\\0\\0\\0)\n"
        "ch=@Variant(\\0\\0\\0\\a\\0x)\nstr=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x4\\0h\\0i)\n"
        "bytes=@Variant(\\0\\0\\0\\f\\0\\0\\0\\x2\\x61\\x62)\nshort=@Variant(\\0\\0)\n",
        "esc=a\\tb\\nc\\\\d\\\"e\\?f\\'g\\ah\\zi\nhex=\\x41\\x4a1\\x\noct=\\101\\0\\7777\nend=abc\\\n"
        "cont=a\\\nb\nquote=\"open\nnext=1\n",
        "utf=é中😀\nbad=\xff\xfe\xc3\nsplit=\xe4\\n\xb8\xad\nlatin=\xe9t\xe9\nbom=\\t\xEF\xBB\xBFx\xEF\xBB\xBF\n"
        "cut1=\xe4\\n1 2\ncut2=\xf0\\n\x9f\x98x\ncut3=\xe0\\n\x80\\ta\ncut4=\xed\\n\xa0\x80\nsur=\xed\xa0\x80\n"
        "over=\xc0\xaf\xe0\x80\x80\xf4\x90\x80\x80\xf8\x88\nk\xe4\xb8=1\n\xEF\xBB\xBFk=2\n",
        "dup=1\ndup=2\n[S]\na=1\n[T]\nb=2\n[S]\na=3\n",
        "[broken\nk=1\n[]\nk2=2\n[ spaced ]\nk3=3\nnoequals\n=novalue\n\\=x\n",
        "%20a%20=1\nb\\\f=2\nc\v=3\nd\\\r=4\ne%0A=5\nf\xc2\xa0=6\n\\\n\\\nh=8\n\fi=9\n\vj=10\n[s\\\n]\nk=11\n",
        "%+1=1\n% 1=2\n%0x=3\n%U0x1F=4\n%U 12 =5\n%U+0x1=6\n%U+1 =7\n%-1=8\n%\t1=9\n%U\xc2\xa0" "1=10\n%Ux=11\n%0X1=12\n",
        "k = \"a\" b \"c\" d \nt=\" x \"  \nu=x\\ \nv=x\\t \nw=\t\n",
    };
    for (const char* file : files) {
        const TReadBoth both = ReadBoth(NextFile(), file);
        // A mismatch does not stop the loop, so one run shows every file that differs.
        EXPECT_EQ(both.Ours, both.Qt) << file;
    }
}

// Random files from the pieces INI lines are made of, read by both.
TEST_F(IniFormatTest, RandomFilesReadAsQtReadsThem) {
    // Some pieces are broken on purpose: "\xe4\xb8" followed by "\xad" makes a whole character,
    // while either one alone is invalid UTF-8. The typed values are also left unclosed unless a
    // ")" happens to follow.
    const char* pieces[] = {"[",    "]",     "=",     ",",         "\"",       "\\",          ";",     "#",
                            " ",    "\t",    "\n",    "\r",        "\r\n",     "%",           "U",     "4E2D",
                            "x",    "0",     "7",     "a",         "Zq",       "@",           "@@",    ")",
                            "(",    "@ByteArray(", "@Invalid()", "@String(", "@Variant(", "General", "%General",
                            "é",    "中",     "\xff",  "\xe4\xb8", "\xad",     "\\x41",       "\\n",   "\\0",
                            "1 2",  "@Rect(", "/",    "key=value\n", "\xEF\xBB\xBF", "\\\n",  "\\\r\n", "%20"};
    // The standard fixes the sequence of mt19937, and plain remainders are used instead of a
    // distribution, whose results differ between libraries.
    std::mt19937 random(59);
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        // From 0 to 39 pieces, so empty files are tried too.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            file += pieces[random() % std::size(pieces)];
        const TReadBoth both = ReadBoth(NextFile(), file);
        ASSERT_EQ(both.Ours, both.Qt) << QByteArray::fromStdString(file).toHex().toStdString() << "\n" << file;
    }
}

// Random keys and values written fresh by Qt's settings class and by us: the same bytes, read back alike.
TEST_F(IniFormatTest, FreshFilesAreWrittenByteForByteAsQtWritesThem) {
    // Digits and hex letters are here because they may land right after a character that is
    // written as an escape, where a reader could take them as part of it.
    std::vector<TText> pieces = {u"a", u"Zq", u"0", u"7f", u" ", u"  ", u"\t", u"\n", u"\r", u"\r\n", u",", u";",
                                u"=", u"#", u"[", u"]", u"\"", u"'", u"\\", u"/", u"//", u"%", u"%U", u"@",
                                u"@@", u"(", u")", u"@ByteArray(", u"@Variant(", u"@String(", u"@Invalid()",
                                u"General", u"general", u"é", u"\u00a0", u"\u00ff", u"中文", u"😀",
                                u"\u0001", u"\u001f", u"\u007f", u"\u0080", u"\ufeff",
                                u"x41", u"-_."};
    // A zero unit cannot come from a literal, which would end there, so these are built by count.
    // The two surrogates are invalid alone but form a valid pair when drawn in this order.
    for (const char16_t unit : {u'\0', char16_t(0xD800), char16_t(0xDC00)})
        pieces.emplace_back(1, unit);
    std::mt19937 random(60);
    // Joins 0 to most pieces, both ends included; an empty result is a valid value but not a valid
    // key.
    const auto text = [&](int most) {
        TText result;
        const int count = static_cast<int>(random() % static_cast<unsigned>(most + 1));
        for (int i = 0; i < count; ++i)
            result += pieces[random() % pieces.size()];
        return result;
    };
    for (int round = 0; round < 500; ++round) {
        const std::string path = NextFile();
        ini::TMap map;
        {
            // The inner block matters: the destructor of QSettings writes pending changes to disk,
            // and the file is read right after it.
            QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
            const int count = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < count; ++i) {
                // Normalised first, so that Qt and the map store the value under the same key.
                // When a key is drawn twice, the later value replaces the earlier one in both.
                const TText key = ini::NormalizedKey(text(4));
                if (key.empty()) continue;
                if (random() % 4 == 0) {
                    std::string bytes;
                    // Up to 11 bytes, a quarter of them from the full range. The literal has nine
                    // characters, so index 9 picks its terminator and zero bytes turn up often.
                    for (int n = static_cast<int>(random() % 12); n > 0; --n)
                        bytes += static_cast<char>(random() % 4 == 0 ? random() % 256 : "0a ,\"\\()@"[random() % 10]);
                    settings.setValue(Q(key), QByteArray::fromStdString(bytes));
                    map[key] = ini::BytesValue(bytes);
                } else {
                    const TText value = text(5);
                    settings.setValue(Q(key), Q(value));
                    map[key] = ini::TextValue(value);
                }
            }
        }
        const std::string theirs = test::ReadFileBytes(path);
        const std::string ours = ini::Serialize(map);
        ASSERT_EQ(QByteArray::fromStdString(ours).toHex().toStdString(),
                  QByteArray::fromStdString(theirs).toHex().toStdString())
            << theirs << "\n" << ours;
        // Our own output then goes through both readers, which must agree on what it says.
        const TReadBoth both = ReadBoth(NextFile(), ours);
        ASSERT_EQ(both.Ours, both.Qt) << ours;
    }
}

} // namespace
} // namespace vell
