// The start-up order from the command line to the values the main dialog gets:
// a recording prompt answers the boxes, a recording starter stands in for the
// programs start-up would start, and the language bundles are the real ones,
// copied into a temporary program folder.

#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "InstanceGuard.h"
#include "LanguageResources.h"
#include "LaunchParams.h"
#include "LaunchText.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "ProgramStarter.h"
#include "StartupSequence.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UpdateCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Items = QList<QPair<QString, QString>>;
using Outcome = StartupSequence::Outcome;

// The local version given to every sequence; each expected title ends in it, and the update cases
// compare against it.
const QString kVersion = QStringLiteral("3.4.2307.1");

// Records each request and reports success without starting anything; BrowserPath returns
// browserPath for any name and logs which name was asked for.
class RecordingStarter : public ProgramStarter {
public:
    struct Start {
        QString program;
        QStringList arguments;
    };
    std::vector<Start> starts;
    std::vector<std::pair<QString, QString>> opened; // browser path, address
    std::vector<QString> browsersAsked;
    QString browserPath;

    bool StartProgram(const QString& program, const QStringList& arguments) override {
        starts.push_back({program, arguments});
        return true;
    }
    QString BrowserPath(const QString& browser) override {
        browsersAsked.push_back(browser);
        return browserPath;
    }
    bool OpenAddress(const QString& path, const QString& address) override {
        opened.emplace_back(path, address);
        return true;
    }
};

// running sets what IsAlreadyRunning answers and raised sets what RaiseRunning answers; the
// counters show whether the sequence reached the single-instance rule and how often it asked for a
// raise.
class FakeInstance : public InstanceGuard {
public:
    bool running = false;
    bool raised = true;
    int asked = 0;
    int raiseRequests = 0;
    bool IsAlreadyRunning() override {
        ++asked;
        return running;
    }
    bool RaiseRunning() override {
        ++raiseRequests;
        return raised;
    }
};

class StartupSequenceTest : public ::testing::Test {
protected:
    // Members, including the scoped platform root, are built before this body runs; the real
    // language bundles are copied into the program folder so language loading reads actual files.
    StartupSequenceTest() {
        QDir().mkpath(PlatformPaths::ProgramDir());
        QDir().mkpath(PlatformPaths::ConfigDir());
        const QDir bundles(QStringLiteral(BRIMVAULT_SOURCE_DIR "/resources/lang"));
        for (const QString& name : bundles.entryList({QStringLiteral("*.json")}))
            QFile::copy(bundles.filePath(name), PlatformPaths::Join(PlatformPaths::ProgramDir(), name));
    }
    // Loaded language texts and the transfer settings outlive a test, so they are reset here;
    // otherwise one test's language or groupware host would carry into the next.
    ~StartupSequenceTest() override {
        LanguageResources::unload();
        CCurlEx::SetTransferSettings({});
    }

    // Each call replaces sequence with a new one wired to the fixture's recorders, so boxes,
    // starts and fetches pile up across Runs in one test until cleared, and sequence stays alive
    // for the Params, Maps and LangCode checks afterwards.
    Outcome Run(const QString& commandLine) {
        sequence = std::make_unique<StartupSequence>(StartupSequence::Services{
            .starter = starter,
            .instance = instance,
            .startBridge =
                [this] {
                    ++bridgeStarts;
                    // A non-empty bridgeFailure is the failure reason the sequence writes to the
                    // log.
                    return bridgeFailure;
                },
            .fetch =
                [this](const QString& address, const QString& cookie) {
                    fetched.emplace_back(address, cookie);
                    // Without fetchWith each request returns a default Reply, which the tests
                    // below treat as a failed transfer.
                    return fetchWith ? fetchWith(address, cookie) : DocumentListLoader::Reply{};
                },
            .log = log,
            .localVersion = kVersion,
            .systemLocale = locale,
        });
        return sequence->Run(commandLine);
    }
    // Builds the command-line link from key-value pairs.
    Outcome Run(const Items& items) { return Run(LaunchText::MakeLink(items)); }

    std::vector<QString> Boxes() const {
        std::vector<QString> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        return texts;
    }
    bool AnyBoxHolds(const QString& text) const {
        for (const auto& box : prompt.boxes) {
            if (box.text.contains(text))
                return true;
        }
        return false;
    }

    QTemporaryDir root;
    ScopedPlatformRoot scopedRoot{root.path()};
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
    RecordingStarter starter;
    FakeInstance instance;
    int bridgeStarts = 0;
    std::string bridgeFailure; // what the bridge's start returns
    std::vector<std::pair<QString, QString>> fetched;
    DocumentListLoader::Fetch fetchWith; // empty: every request fails
    std::stringbuf logText;
    OutStream log{&logText};
    QLocale locale{QLocale::English, QLocale::UnitedStates};
    std::unique_ptr<StartupSequence> sequence;
};

// An empty command line ends at once without a box.
TEST_F(StartupSequenceTest, EarlyEndsBeforeTheSingleInstanceRule) {
    EXPECT_EQ(Run(QString()), Outcome::End);
    EXPECT_TRUE(prompt.boxes.empty());

    // The parameter test, in any letter case, shows what arrived and nothing more happens.
    EXPECT_EQ(Run(QStringLiteral("XBRIMVAULT://type=t")), Outcome::End);
    // The size is the raw parameter's length: ten letters, "://" and "type=t" make 19; the Base64
    // section stays empty.
    ASSERT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Received Param(size:19)\nXBRIMVAULT://type=t\n\n"
                                                           "URL Decoded Param\nXBRIMVAULT://type=t\n\n"
                                                           "Base64 Decoded Param\n")});
    // The test ends before the instance check and the bridge start.
    EXPECT_EQ(instance.asked, 0);
    EXPECT_EQ(bridgeStarts, 0);

    // With a "/" added it is no test: it is decoded like any link and start-up goes on.
    prompt.boxes.clear();
    // With a trailing "/" the link goes through the normal path: the instance is asked once, the
    // bridge starts once and the dialog opens.
    EXPECT_EQ(Run(QStringLiteral("xbrimvault://TYPE=T/")), Outcome::OpenDialog);
    EXPECT_FALSE(AnyBoxHolds(QStringLiteral("Received Param")));
    EXPECT_EQ(instance.asked, 1);
    EXPECT_EQ(bridgeStarts, 1);
}

TEST_F(StartupSequenceTest, ABridgeThatCannotStartGoesToTheLogAndStartUpGoesOn) {
    bridgeFailure = "port 7469: bind: Address already in use";
    // A failed bridge start does not stop start-up; its reason appears in the log after a fixed
    // prefix.
    EXPECT_EQ(Run(Items{{"TYPE", "F"}}), Outcome::OpenDialog);
    EXPECT_EQ(bridgeStarts, 1);
    EXPECT_NE(logText.str().find("local bridge not started: port 7469: bind: Address already in use\n"),
              std::string::npos)
        << logText.str();
}

TEST_F(StartupSequenceTest, ViewingRequestsGoToTheViewerByTheirParsedType) {
    const QString viewer = PlatformPaths::Join(PlatformPaths::ProgramDir(), "BrimvaultViewer_Client");
    const QString link = LaunchText::MakeLink({{"TYPE", "V"}, {"DEBUG", "1"}, {"UNID", "A1"}});

    // Without the viewer only the debug switch shows why nothing happens.
    EXPECT_EQ(Run(link), Outcome::End);
    EXPECT_EQ(Boxes(), std::vector<QString>{"Not found file\n" + viewer});
    prompt.boxes.clear();
    EXPECT_EQ(Run(Items{{"TYPE", "V"}}), Outcome::End);
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_TRUE(starter.starts.empty());

    // With the viewer it gets the link unchanged, as one argument.
    QFile file(viewer);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(Run(link), Outcome::End);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].program, viewer);
    EXPECT_EQ(starter.starts[0].arguments, QStringList{link});
    // The viewing path ends before the single-instance rule, so the instance is never asked.
    EXPECT_EQ(instance.asked, 0);

    // "TYPE=V" or "DEBUG=1" inside another value are no such values.
    starter.starts.clear();
    // Keys are taken only from the link's own pairs, so TYPE=V inside WT neither starts the viewer
    // nor switches on debug boxes, and TYPE=D opens the dialog.
    EXPECT_EQ(Run(Items{{"WT", "TYPE=V DEBUG=1"}, {"TYPE", "D"}}), Outcome::OpenDialog);
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(AnyBoxHolds(QStringLiteral("Local Program Ver:")));
}

TEST_F(StartupSequenceTest, ASecondInstanceRaisesTheFirstAndEnds) {
    instance.running = true;
    // When another instance runs, this one only asks it to raise and ends: no box, no bridge, no
    // fetch.
    EXPECT_EQ(Run(Items{{"TYPE", "D"}, {"UNID", "A1"}}), Outcome::End);
    EXPECT_EQ(instance.raiseRequests, 1);
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_EQ(bridgeStarts, 0);
    EXPECT_TRUE(fetched.empty());

    instance.raised = false;
    // If the raise fails and DEBUG=1 is set, two boxes say that an instance runs and that no
    // dialog was found.
    EXPECT_EQ(Run(Items{{"DEBUG", "1"}}), Outcome::End);
    EXPECT_EQ(Boxes(), (std::vector<QString>{"Applicaion IsAleadyRunning..", "Not Found Dialog.."}));
}

// An explicit LANG wins and LangCode keeps its letter case; an unknown code falls back to English
// as "ENG". Without LANG the desktop locale picks the code, and Taiwan falls back to English. The
// default title is the Korean one only for a Korean code or when no code is recorded.
TEST_F(StartupSequenceTest, LanguageAndTitleFollowLangOrTheDesktopLanguage) {
    const struct {
        const char* lang;
        QLocale locale;
        const char* profileBundle; // "Resource" in the settings file
        QString updateCaption;     // shows which bundle was loaded
        QString langCode;
        QString title;
    } cases[] = {
        {"kor", {}, nullptr, "업데이트 확인", "kor", "DE dev [Ver:3.4.2307.1]"},
        {"HUN", {}, nullptr, "Frissítés ellenőrzése", "HUN", "VO VozoRiz [Ver:3.4.2307.1]"},
        {"XYZ", {}, nullptr, "Update check", "ENG", "VO VozoRiz [Ver:3.4.2307.1]"},
        {"", QLocale(QLocale::Korean, QLocale::SouthKorea), nullptr, "업데이트 확인", "KOR",
         "DE dev [Ver:3.4.2307.1]"},
        {"", QLocale(QLocale::Chinese, QLocale::China), nullptr, "更新检查", "CHS",
         "VO VozoRiz [Ver:3.4.2307.1]"},
        {"", QLocale(QLocale::Chinese, QLocale::Taiwan), nullptr, "Update check", "ENG",
         "VO VozoRiz [Ver:3.4.2307.1]"},
        {"", QLocale(QLocale::Indonesian, QLocale::Indonesia), nullptr, "Periksa pembaruan", "IND",
         "VO VozoRiz [Ver:3.4.2307.1]"},
        // A bundle named in the settings records no code, so the title is the Korean one.
        {"", QLocale(QLocale::Hungarian, QLocale::Hungary), "brimvaultlang_eng.json", "Update check", "",
         "DE dev [Ver:3.4.2307.1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.locale.name().toStdString());
        locale = c.locale;
        // Each case writes or removes Settings/Resource so a bundle named by one case does not
        // carry into the next.
        ProfileIni ini(PlatformPaths::SettingsFile());
        ASSERT_TRUE(c.profileBundle ? ini.Write("Settings", "Resource", c.profileBundle)
                                    : ini.RemoveKey("Settings", "Resource"));
        EXPECT_EQ(Run(Items{{"LANG", c.lang}, {"TYPE", "F"}}), Outcome::OpenDialog);
        EXPECT_TRUE(sequence->LanguageLoaded());
        EXPECT_EQ(g_uiMessages.MsgUpdateCaption, c.updateCaption);
        EXPECT_EQ(sequence->LangCode(), c.langCode);
        EXPECT_EQ(sequence->Params().wt, c.title);
        EXPECT_TRUE(prompt.boxes.empty());
    }

    // A given WT is kept as written with the version appended; "%1" is not substituted.
    EXPECT_EQ(Run(Items{{"WT", "Archiv %1"}, {"TYPE", "F"}}), Outcome::OpenDialog);
    EXPECT_EQ(sequence->Params().wt, "Archiv %1 [Ver:3.4.2307.1]");
    // Control characters of WT (C0, DEL, C1) are dropped; nothing but them is an empty WT.
    EXPECT_EQ(Run(Items{{"WT", "Arch\x1b[31miv\a\t\n\x7f\u0085e"}, {"TYPE", "F"}}), Outcome::OpenDialog);
    EXPECT_EQ(sequence->Params().wt, "Arch[31mive [Ver:3.4.2307.1]");
    // A WT that is only CR LF becomes empty, so the default title for ENG is used.
    EXPECT_EQ(Run(Items{{"WT", "\r\n"}, {"LANG", "ENG"}, {"TYPE", "F"}}), Outcome::OpenDialog);
    EXPECT_EQ(sequence->Params().wt, "VO VozoRiz [Ver:3.4.2307.1]");
}

TEST_F(StartupSequenceTest, AMissingBundleIsNamedAndLeavesNoLanguage) {
    const QString bundle = PlatformPaths::Join(PlatformPaths::ProgramDir(), "BrimvaultLang_IND.json");
    // The bundle file name carries the code in upper case even though LANG is "ind" below.
    ASSERT_TRUE(QFile::remove(bundle));
    EXPECT_EQ(Run(Items{{"LANG", "ind"}, {"TYPE", "F"}}), Outcome::OpenDialog);
    EXPECT_FALSE(sequence->LanguageLoaded());
    // A missing bundle shows exactly one box whose text begins with the path, leaves LangCode
    // empty and so gives the Korean default title.
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, "DLL Loading Error");
    EXPECT_TRUE(prompt.boxes[0].text.startsWith(bundle + "\n")) << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(sequence->LangCode(), "");
    EXPECT_EQ(sequence->Params().wt, "DE dev [Ver:3.4.2307.1]");
}

// Each pair is checked both ways, so CompareVersions must be antisymmetric. Missing parts count as
// zero, leading zeros and surrounding spaces do not matter, and parts beyond 64 bits (20 digits
// against 21) still compare by value.
TEST_F(StartupSequenceTest, VersionsCompareAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"3.10", "3.4", 1},  {"3.4.2307.10", "3.4.2307.1", 1},
        {"3.4", "3.4.0", 0}, {"3.4.0.0", "3.4", 0},
        {"03.4", "3.4", 0},  {"2.9", "10.0", -1},
        {"3.4b", "3.4A", 1}, {"3.4.99999999999999999999", "3.4.100000000000000000000", -1},
        {" 3.5 ", "3.5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateCheck::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(UpdateCheck::CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// The update is offered only when VER is strictly newer than kVersion and PATCH is an absolute web
// address; file, relative and option-like addresses are never offered. An accepted offer opens the
// address, in the named browser if BROWSER is given and otherwise with an empty browser path.
TEST_F(StartupSequenceTest, TheUpdateIsOfferedForANewerVersionWithAWebAddress) {
    const QString patch = QStringLiteral("https://gw.example/setup/Brimvault_Client.deb");
    const struct {
        const char* label;
        QString ver;
        QString patch;
        const char* browser;
        UiPrompt::Answer answer;
        bool asked;
        bool opened;
    } cases[] = {
        {"no newest version", "", patch, "", UiPrompt::AnswerYes, false, false},
        {"no address", "9.0", "", "", UiPrompt::AnswerYes, false, false},
        {"older", "3.4.2306.9", patch, "", UiPrompt::AnswerYes, false, false},
        {"same", "3.4.2307.1", patch, "", UiPrompt::AnswerYes, false, false},
        {"newer as number only", "3.4.2307.10", patch, "", UiPrompt::AnswerYes, true, true},
        {"declined", "3.5", patch, "", UiPrompt::AnswerNo, true, false},
        {"local file", "3.5", "file:///etc/passwd", "", UiPrompt::AnswerYes, false, false},
        {"relative", "3.5", "setup.deb", "", UiPrompt::AnswerYes, false, false},
        {"option-like", "3.5", "--help", "", UiPrompt::AnswerYes, false, false},
        {"in the named browser", "3.5", patch, "firefox", UiPrompt::AnswerYes, true, true},
    };
    starter.browserPath = QStringLiteral("/usr/bin/firefox");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        prompt.boxes.clear();
        // One queued answer per run; cases that show no box never use it.
        prompt.answers = {c.answer};
        starter.opened.clear();
        starter.browsersAsked.clear();
        const Outcome outcome = Run(Items{
            {"VER", c.ver}, {"PATCH", c.patch}, {"BROWSER", c.browser}, {"LANG", "ENG"}, {"TYPE", "F"}});
        // An accepted update ends start-up; without one the dialog still opens.
        EXPECT_EQ(outcome, c.opened ? Outcome::End : Outcome::OpenDialog);
        ASSERT_EQ(prompt.boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(prompt.boxes[0].caption, "Update check");
            EXPECT_EQ(prompt.boxes[0].buttons, UiPrompt::YesNo);
            EXPECT_TRUE(prompt.boxes[0].text.contains("Current version:3.4.2307.1\nLatest version:" + c.ver +
                                                      "\nUpdate address:" + c.patch));
        }
        if (c.opened) {
            ASSERT_EQ(starter.opened.size(), 1u);
            const bool named = std::string_view(c.browser) == "firefox";
            EXPECT_EQ(starter.opened[0].first, named ? starter.browserPath : QString());
            EXPECT_EQ(starter.opened[0].second, c.patch);
        } else {
            EXPECT_TRUE(starter.opened.empty());
            // When no update is opened, Params().ver holds the local version instead of VER.
            EXPECT_EQ(sequence->Params().ver, kVersion); // the local version from here on
        }
    }
}

TEST_F(StartupSequenceTest, TheDocumentListRequestFollowsTheType) {
    const QString host = QStringLiteral("http://127.0.0.1:9");
    const QString failed = QStringLiteral("XMLTitleData get failed");
    const QString transferFailed = QStringLiteral("GetCurlDataString is empty : ");

    // Document ids: each distinct id once, upper-cased; the address carries UNID as it came.
    EXPECT_EQ(
        Run(Items{{"HOST", host}, {"TITLE", "/t?OpenAgent&unid="}, {"UNID", "A|b||a|C"}, {"AUTH", "S=1"}}),
        Outcome::OpenDialog);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], std::make_pair(host + "/t?OpenAgent&unid=A|b||a|C", QStringLiteral("S=1")));
    EXPECT_EQ(sequence->Maps().indexUnid, (std::map<int, QString>{{0, "A"}, {1, "B"}, {2, "C"}}));
    EXPECT_EQ(Boxes(), (std::vector<QString>{transferFailed + fetched[0].first, failed}));

    // A search: the text after "query=" is sent percent-encoded; a failure is not told again.
    const struct {
        const char* surl;
        const char* address;
    } searches[] = {
        {"/s?OpenAgent&query=회의 록", "/s?OpenAgent&query=%ED%9A%8C%EC%9D%98%20%EB%A1%9D"},
        {"/s?OpenAgent&all", "/s?OpenAgent&all"},
        {"query=a b", "query=a b"},
    };
    for (const auto& s : searches) {
        fetched.clear();
        prompt.boxes.clear();
        EXPECT_EQ(Run(Items{{"HOST", host}, {"TYPE", "S"}, {"SURL", s.surl}}), Outcome::OpenDialog);
        ASSERT_EQ(fetched.size(), 1u);
        EXPECT_EQ(fetched[0].first, host + s.address);
        EXPECT_EQ(Boxes(), std::vector<QString>{transferFailed + fetched[0].first});
    }

    // Folder mode fetches nothing here.
    fetched.clear();
    prompt.boxes.clear();
    // Folder mode with a UNID fetches nothing, shows nothing and leaves the id map empty.
    EXPECT_EQ(Run(Items{{"HOST", host}, {"TYPE", "F"}, {"UNID", "Inbox"}}), Outcome::OpenDialog);
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_TRUE(sequence->Maps().indexUnid.empty());
}

TEST_F(StartupSequenceTest, TheListComesFromTheGroupwareAndTheCookieStaysThere) {
    // A local server that answers only with the required cookie; the fetch goes over real HTTP.
    GroupwareFixture server;
    server.setRequiredCookie("SessionId=t0k3n");
    server.addDocument({.unid = "0A1B", .title = "주간 보고"});
    server.addDocument({.unid = "0C2D", .title = "회의록"});
    fetchWith = [](const QString& address, const QString& cookie) {
        const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(address, cookie);
        return DocumentListLoader::Reply{result.ok, result.httpStatus, QString::fromStdU16String(result.body),
                                         result.error};
    };
    EXPECT_EQ(Run(Items{{"HOST", QString::fromStdString(server.baseUrl())},
                        {"TITLE", QString::fromStdString(GroupwareFixture::titlePath())},
                        {"UNID", "0a1b|0c2d"},
                        {"AUTH", "SessionId=t0k3n"}}),
              Outcome::OpenDialog);
    // Titles are keyed by the upper-cased ids and the index map keeps their order; exactly one
    // request carried the cookie.
    EXPECT_EQ(sequence->Maps().unidTitle,
              (std::map<QString, QString>{{"0A1B", "주간 보고"}, {"0C2D", "회의록"}}));
    EXPECT_EQ(sequence->Maps().indexUnid, (std::map<int, QString>{{0, "0A1B"}, {1, "0C2D"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].cookie, "SessionId=t0k3n");
    EXPECT_TRUE(prompt.boxes.empty());
    // Every later request sends the cookie to this host only.
    EXPECT_EQ(CCurlEx::GetTransferSettings().groupwareHost, "127.0.0.1");
}

TEST_F(StartupSequenceTest, DiagnosticsNeverShowTheLoginCookie) {
    // "VerySecret42" has 12 characters, so every box shows the cookie as its name followed by "<12
    // characters>".
    const QString cookie = QStringLiteral("SessionId=VerySecret42");
    const QString link = LaunchText::MakeLink(
        {{"DEBUG", "1"}, {"HOST", "http://127.0.0.1:9"}, {"UNID", "A1"}, {"AUTH", cookie}, {"LANG", "ENG"}});
    EXPECT_EQ(Run(link), Outcome::OpenDialog);
    ASSERT_FALSE(prompt.boxes.empty());
    EXPECT_TRUE(AnyBoxHolds(QStringLiteral("AuthToken:SessionId=<12 characters>")));
    EXPECT_TRUE(AnyBoxHolds(QStringLiteral("Local Program Ver:3.4.2307.1")));
    EXPECT_TRUE(AnyBoxHolds(QStringLiteral("AUTH=SessionId=<12 characters>")));
    EXPECT_FALSE(AnyBoxHolds(QStringLiteral("VerySecret42")));
    // A 40-character slice of the encoded link must not show up in any box, and the log must not
    // hold the cookie either.
    EXPECT_FALSE(AnyBoxHolds(link.mid(13, 40))); // nor the encoded link that carries it
    EXPECT_EQ(logText.str().find("VerySecret42"), std::string::npos);
}

TEST_F(StartupSequenceTest, RminiRemovesTheSettingsFile) {
    const QString path = PlatformPaths::SettingsFile();
    // With RMINI=1 the settings file is removed, and DEBUG=1 reports the result with the path.
    ASSERT_TRUE(ProfileIni(path).Write("PATH", "RootPath", "/home/u/Mail"));
    EXPECT_EQ(Run(Items{{"RMINI", "1"}, {"DEBUG", "1"}, {"TYPE", "F"}, {"LANG", "ENG"}}),
              Outcome::OpenDialog);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(AnyBoxHolds("[RMINI=1] Remove File Complete.\n" + path));

    prompt.boxes.clear();
    // A second run finds no file and says so.
    EXPECT_EQ(Run(Items{{"RMINI", "1"}, {"DEBUG", "1"}, {"TYPE", "F"}, {"LANG", "ENG"}}),
              Outcome::OpenDialog);
    EXPECT_TRUE(AnyBoxHolds("[RMINI=1] Not Found File\n" + path));

    ASSERT_TRUE(ProfileIni(path).Write("PATH", "RootPath", "/home/u/Mail"));
    // Without RMINI a settings file stays in place.
    EXPECT_EQ(Run(Items{{"TYPE", "F"}, {"LANG", "ENG"}}), Outcome::OpenDialog);
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
