// Registration and the registry methods.

#include "UacHost.h"

namespace {

constexpr uid_t kNobody = 65534;

// What work gave in a child process (in a process group of its own) that first dropped to the unprivileged
// user "nobody"; nullopt when the child could not drop its rights or did not finish within a minute.
std::optional<std::string> runAsNobody(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const std::string output = work();
        const bool written = ::write(pipeEnds[1], output.data(), output.size()) == ssize_t(output.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    if (child < 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    ::setpgid(child, child);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, size_t(got));
    }
    ::close(pipeEnds[0]);
    ::kill(-child, SIGKILL); // a child that still runs has hung
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

struct Immutable {
    fs::path path;
    bool on = false;
    explicit Immutable(fs::path p) : path(std::move(p)) {
        on = std::system(("chattr +i '" + path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (on)
            std::system(("chattr -i '" + path.string() + "'").c_str());
    }
};

TEST_F(UacHostTest, RegisterThenUnregisterLeavesOnlyForeignKeys) {
    RegistryHive classes(RegistryHive::ClassesRoot);
    ASSERT_TRUE(classes.WriteString("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Another class"));
    ASSERT_TRUE(classes.WriteString("AppID\\{00000000-1111-2222-3333-555555555555}", "", "Another app"));
    ASSERT_EQ(Library::get().registerServer(), S_OK);

    const QString clsid = "CLSID\\{3A7E51B2-90C4-4E6F-A1D8-27B5C0F9E314}";
    EXPECT_EQ(classes.ReadString("BRIMVAULTUAC.BrimvaultUACreg\\CurVer", ""),
              std::optional<QString>("BRIMVAULTUAC.BrimvaultUACreg.1"));
    EXPECT_EQ(classes.ReadString("BRIMVAULTUAC.BrimvaultUACreg.1\\CLSID", ""),
              std::optional<QString>("{3A7E51B2-90C4-4E6F-A1D8-27B5C0F9E314}"));
    EXPECT_EQ(classes.ReadString(clsid + "\\InprocServer32", ""), std::optional<QString>(BRIMVAULTUAC_PATH));
    EXPECT_EQ(classes.ReadString(clsid + "\\InprocServer32", "ThreadingModel"),
              std::optional<QString>("Apartment"));
    EXPECT_EQ(classes.ReadString(clsid, "AppID"),
              std::optional<QString>("{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"));
    EXPECT_TRUE(classes.KeyExists(clsid + "\\Programmable"));
    // No type library and no elevation: nothing claims them.
    EXPECT_FALSE(classes.KeyExists(clsid + "\\TypeLib"));
    EXPECT_FALSE(classes.KeyExists(clsid + "\\Elevation"));
    EXPECT_EQ(classes.ReadValue(clsid, "LocalizedString"), std::nullopt);
    Ref<IDispatch> dispatch;
    ASSERT_EQ(uac->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    UINT typeInfos = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&typeInfos), S_OK);
    EXPECT_EQ(typeInfos, 0u);
    EXPECT_EQ(classes.ReadString("AppID\\{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}", "DllSurrogate"),
              std::optional<QString>(""));
    EXPECT_EQ(classes.ReadString("AppID\\BRIMVAULTUAC.so", "AppID"),
              std::optional<QString>("{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"));
    EXPECT_EQ(classes.ReadString("Interface\\{B41D0C6E-5F27-4A93-8E02-D96C1A7F3B58}", ""),
              std::optional<QString>("IBrimvaultUACreg"));

    // A stale entry below the class key (an older registration's type library) goes with a new registration.
    ASSERT_TRUE(classes.WriteString(clsid + "\\TypeLib", "", "{D05B7E39-2A61-4C8F-B7E4-51F09C3A68D2}"));
    ASSERT_EQ(Library::get().registerServer(), S_OK);
    EXPECT_FALSE(classes.KeyExists(clsid + "\\TypeLib"));

    ASSERT_EQ(Library::get().unregisterServer(), S_OK);
    for (const QString& gone :
         {QString("BRIMVAULTUAC.BrimvaultUACreg"), QString("BRIMVAULTUAC.BrimvaultUACreg.1"), clsid,
          QString("AppID\\{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"), QString("AppID\\BRIMVAULTUAC.so"),
          QString("Interface\\{B41D0C6E-5F27-4A93-8E02-D96C1A7F3B58}")})
        EXPECT_FALSE(classes.KeyExists(gone)) << gone.toStdString();
    EXPECT_TRUE(classes.KeyExists("CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_TRUE(classes.KeyExists("AppID\\{00000000-1111-2222-3333-555555555555}"));
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(Library::get().unregisterServer(), S_OK);
}

TEST_F(UacHostTest, UnregisterAndRegistryWritesReportAccessFailures) {
    ASSERT_EQ(Library::get().registerServer(), S_OK);
    const fs::path hiveFolder = dir / "config" / "Quenfold" / "X-Brimvault";
    Immutable locked(hiveFolder);
    if (!locked.on)
        GTEST_SKIP() << "chattr +i is not available here";
    EXPECT_EQ(Library::get().unregisterServer(), E_ACCESSDENIED);
    Bstr value("/home/me/Mail");
    EXPECT_EQ(uac->WriteDefaultRootPath(value), S_FALSE);
    EXPECT_EQ(Library::get().registerServer(), E_ACCESSDENIED);
}

TEST_F(UacHostTest, UserSettingsAndRegistryStrings) {
    EXPECT_EQ(uac->WriteDefaultFolderPath(Bstr("")), S_OK);
    EXPECT_EQ(uac->WriteDefaultRootPath(Bstr("/home/me/Mail")), S_OK);
    RegistryHive user(RegistryHive::CurrentUser);
    EXPECT_EQ(user.ReadString("Software\\Quenfold\\X-Brimvault", "FolderPath"), std::optional<QString>(""));
    EXPECT_EQ(user.ReadString("Software\\Quenfold\\X-Brimvault", "RootPath"),
              std::optional<QString>("/home/me/Mail"));

    Bstr read;
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\Quenfold\\X-Brimvault"), Bstr("RootPath"), read.out()),
              S_OK);
    EXPECT_EQ(read.text(), "/home/me/Mail");
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\New\\Key"), Bstr("Name"), read.out()), S_OK);
    EXPECT_EQ(read.text(), ".");
    EXPECT_TRUE(user.KeyExists("Software\\New\\Key")); // made by the read
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\New\\Key"), Bstr("Name"), nullptr), E_POINTER);
}

// The client takes a saved root only where a launch's root could hold its
// store; the component saves no other (relative, "..", "/", a folder of the
// system as written or behind a link, a file, a control character) and the
// saved value stays. "." (not set) and "UAC_CANCEL" are the setting's marks.
TEST_F(UacHostTest, RootsTheClientWouldRefuseAreNotSaved) {
    writeBytes(dir / "notes.txt", "n");
    fs::create_directory_symlink("/etc", dir / "etc-link");
    RegistryHive user(RegistryHive::CurrentUser);
    const auto saved = [&] { return user.ReadString("Software\\Quenfold\\X-Brimvault", "RootPath"); };
    const QString store = path(dir / "store");
    ASSERT_EQ(uac->WriteDefaultRootPath(Bstr(store)), S_OK);
    for (const QString& root :
         {QString("/etc/x"), QString("relchain"), QString(".."), QString("/."), QString(""), QString("/"),
          QString("/usr/local/mail"), QString("/proc/self/cwd"), QString("/sys/../home"),
          path(dir / "notes.txt"), path(dir / "notes.txt" / "mail"), path(dir / "etc-link" / "mail"),
          store + "/../x", store + "/a\nb", store + QChar(u'\0') + "x", QString("C:\\Mail")}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(uac->WriteDefaultRootPath(Bstr(root)), S_FALSE);
        EXPECT_EQ(saved(), std::optional<QString>(store));
    }
    for (const QString& root : {path(dir / "mail" / "new"), QString("."), QString("UAC_CANCEL"), store}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(uac->WriteDefaultRootPath(Bstr(root)), S_OK);
        EXPECT_EQ(saved(), std::optional<QString>(root));
    }
    EXPECT_FALSE(fs::exists(dir / "mail"));
}

// The machine hive answers only a process that may change it: the real permissions of its folder and file
// decide, tried as the unprivileged user "nobody" when this host runs as root.
TEST_F(UacHostTest, ProgramFolderNeedsWriteAccessToTheMachineHive) {
    RegistryHive machine(RegistryHive::LocalMachine);
    ASSERT_TRUE(machine.FilePath().startsWith(path(dir)));
    ASSERT_TRUE(
        machine.WriteString("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "/opt"));
    Bstr programFiles;
    ASSERT_EQ(uac->GetPathFromReg(programFiles.out()), S_OK);
    EXPECT_EQ(programFiles.text(), "/opt");

    // Readable by everyone, writable by its owner only.
    const fs::path hive = PlatformPaths::ToFs(machine.FilePath());
    for (fs::path folder = hive.parent_path(); folder != dir.parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(hive, fs::perms(0644));
    const auto programFolder = [&] {
        Bstr answer;
        const HRESULT hr = uac->GetPathFromReg(answer.out());
        // The hive must be readable for the answer to mean anything.
        return std::string(::access(hive.c_str(), R_OK) == 0 ? "readable " : "unreadable ") +
               std::to_string(hr) + " [" + answer.text().toStdString() + "]";
    };
    if (::geteuid() != 0) {
        fs::permissions(hive.parent_path(), fs::perms(0555));
        fs::permissions(hive, fs::perms(0444));
        EXPECT_EQ(programFolder(), "readable 0 []");
        fs::permissions(hive.parent_path(), fs::perms(0755));
        fs::permissions(hive, fs::perms(0644));
        return;
    }
    const std::optional<std::string> asNobody = runAsNobody(programFolder);
    if (!asNobody)
        GTEST_SKIP() << "this root cannot run a child as uid 65534 (setuid refused)";
    if (asNobody->starts_with("unreadable"))
        GTEST_SKIP() << "uid 65534 cannot reach the temporary folder " << dir
                     << " (a parent is closed to it)";
    EXPECT_EQ(*asNobody, "readable 0 []");
    EXPECT_EQ(programFolder(), "readable 0 [/opt]"); // root may still change it
}

} // namespace
