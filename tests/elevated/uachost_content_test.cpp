// The methods on the content of stored files.

#include "UacHost.h"

namespace {

// ChangeReadStatus(file, row, flag) rewrites only the value of the header field. The mark, the
// other fields and every body byte, including the raw 0xFF and a quoted copy of the field, come
// back unchanged.
TEST_F(UacHostTest, ReadFlagChangesOnlyTheHeaderField) {
    const fs::path eml = dir / "store" / "m.eml";
    const std::string header = kBom + "From: a@b\r\nV-Ader-ReadCount:0\r\nSubject: s\r\n\r\n";
    const std::string body = "quoted: V-Ader-ReadCount:0\r\n\xFF raw byte\r\n";
    writeBytes(eml, header + body);
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK);
    EXPECT_EQ(readBytes(eml), kBom + "From: a@b\r\nV-Ader-ReadCount:1\r\nSubject: s\r\n\r\n" + body);
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK); // already read
    // Flag 2 writes 0 here, so the file returns byte for byte to its first content.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 2), S_OK);
    EXPECT_EQ(readBytes(eml), header + body);

    // Older messages and other spellings: the field is found by the end of its name.
    writeBytes(eml, "X-Brimvault-readcount: 1\nSubject: s\n\nbody");
    // A file without a mark and with LF line ends is written back without a mark and with LF ends.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 0), S_OK);
    EXPECT_EQ(readBytes(eml), "X-Brimvault-readcount: 0\nSubject: s\n\nbody");

    // A folded line of another field that ends like the field keeps its text.
    const std::string folded =
        "Subject: a long\r\n text V-Ader-ReadCount:0\r\nThread-Topic: x\r\n\tY-ReadCount:0\r\n";
    // A line that starts with a space or a tab continues the field above it. The look-alike inside
    // Subject's fold and "\tY-ReadCount:0" under Thread-Topic are therefore never matched; only
    // the field on its own line changes.
    writeBytes(eml, folded + "V-Ader-ReadCount:0\r\n\r\nbody");
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK);
    EXPECT_EQ(readBytes(eml), folded + "V-Ader-ReadCount:1\r\n\r\nbody");
    writeBytes(eml, folded + "\r\nbody");
    // Without a field on its own line, the folded look-alikes are not taken: S_FALSE and the file
    // is unchanged.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_FALSE);
    EXPECT_EQ(readBytes(eml), folded + "\r\nbody");

    writeBytes(eml, "Subject: s\r\n\r\nV-Ader-ReadCount:0\r\n");
    // The search ends at the blank line that closes the header, so a copy of the field in the body
    // is never changed.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_FALSE); // only the body has it
    EXPECT_EQ(readBytes(eml), "Subject: s\r\n\r\nV-Ader-ReadCount:0\r\n");
    EXPECT_EQ(uac->ChangeReadStatus(text(dir / "none.eml"), 0, 1), S_FALSE);
}

// RemoveMetaTagFromFile writes the page to the target without the Content-Type line, with a mark
// and CRLF after every line. The four lines "<html><head>", the tag, "</head>" and the empty one
// after the last LF become "<html><head>\r\n</head>\r\n\r\n".
TEST_F(UacHostTest, MetaTagsAreRemoved) {
    const fs::path source = dir / "store" / "page.html";
    const fs::path target = dir / "store" / "copy.html";
    writeBytes(source, "<html><head>\n<META HTTP-EQUIV=\"Content-Type\" content=\"text/html\">\n</head>\n");
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(source), text(target)), S_OK);
    EXPECT_EQ(readBytes(target), kBom + "<html><head>\r\n</head>\r\n\r\n");
    // A target equal to the source is refused. A missing source is refused too, and the copy
    // already written is left as it was.
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(source), text(source)), S_FALSE);
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(dir / "none.html"), text(target)), S_FALSE);
    EXPECT_EQ(readBytes(target), kBom + "<html><head>\r\n</head>\r\n\r\n");

    writeBytes(source, "<meta http-equiv=\"content-type\" content=\"x\">\n<p>text</p>");
    // RemoveMetaTagFromFile2 rewrites the file in place and removes only the tag. Its line break
    // stays, now CRLF, so "<meta ...>\n<p>" becomes "\r\n<p>"; no break is added at the end.
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(source)), S_OK);
    EXPECT_EQ(readBytes(source), kBom + "\r\n<p>text</p>");
    // The tag is looked for only before the closing head tag, matched in any case; one after it
    // gives S_FALSE, and the file gains no mark.
    const std::string late = "<html>\n</HEAD>\n<meta http-equiv=\"Content-Type\" content=\"x\">\n";
    writeBytes(source, late);
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(source)), S_FALSE);
    EXPECT_EQ(readBytes(source), late);
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(dir / "none.html")), S_FALSE);
}

// A page that does not decode whole (in the ANSI code page, UTF-8 here, or after a UTF-8 mark) is refused
// by every method that would read it: nothing is written and no replacement characters are handed out.
TEST_F(UacHostTest, PagesThatDoNotDecodeWholeAreRefusedUnchanged) {
    const fs::path page = dir / "store" / "page.html";
    const fs::path copy = dir / "store" / "copy.html";
    const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\r\n";
    const std::string eucKrText = "\xC7\xD1\xB1\xDB"; // two Hangul syllables in EUC-KR
    // Three pages that do not decode whole: EUC-KR bytes in the body, the same bytes in the title,
    // and a 0xFF byte after a UTF-8 mark.
    for (const std::string& bytes :
         {"<html><head>\r\n" + meta + "</head><body>" + eucKrText + "</body></html>\r\n",
          "<html><head>\r\n" + meta + "<title>" + eucKrText + "</title>\r\n</head></html>",
          kBom + "<html><head>\r\n" + meta + "</head><body>\xFF</body></html>"}) {
        writeBytes(page, bytes);
        EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(page)), S_FALSE);
        EXPECT_EQ(readBytes(page), bytes);
        EXPECT_EQ(uac->RemoveMetaTagFromFile(text(page), text(copy)), S_FALSE);
        // The copy is never created, so the check comes before anything is written.
        EXPECT_FALSE(fs::exists(copy));
        Bstr read(QString("untouched"));
        EXPECT_EQ(uac->readFileAtOnce(text(page), read.out()), S_FALSE);
        // readFileAtOnce empties its output on failure, even when the output held text before the
        // call.
        EXPECT_EQ(read.text(), "");
    }

    // The same page in UTF-8 without a mark reads whole and is written back as the same characters.
    const QString hangul = QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80");
    const std::string utf8Page =
        "<html><head>\r\n" + meta + "</head><body>" + hangul.toStdString() + "</body>";
    // The charset named in the tag does not decide the decoding: this page names euc-kr yet reads
    // whole as UTF-8.
    writeBytes(page, utf8Page);
    Bstr read;
    EXPECT_EQ(uac->readFileAtOnce(text(page), read.out()), S_OK);
    EXPECT_EQ(read.text(), QString::fromStdString(utf8Page));
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(page), text(copy)), S_OK);
    EXPECT_EQ(readBytes(copy), kBom + "<html><head>\r\n</head><body>" + hangul.toStdString() + "</body>\r\n");
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(page)), S_OK);
    EXPECT_EQ(readBytes(page), kBom + "<html><head>\r\n\r\n</head><body>" + hangul.toStdString() + "</body>");
}

TEST_F(UacHostTest, TextAndBytesAreWrittenWholeOrNotAtAll) {
    const fs::path file = dir / "store" / "f.bin";
    // Line breaks inside the Base64 text are skipped, so "SGVs\r\nbG8=" decodes to "Hello".
    EXPECT_EQ(uac->SaveFileB64(Bstr("SGVs\r\nbG8="), text(file)), S_OK);
    EXPECT_EQ(readBytes(file), "Hello");
    // Not Base64, or more text after the end mark: refused, the file stays as it was.
    for (const char* bad : {"SGVs*bG8=", "SGVs=bG8=", "SGVsbG8=\r\nV29ybGQ="}) {
        EXPECT_EQ(uac->SaveFileB64(Bstr(bad), text(file)), S_FALSE) << bad;
        EXPECT_EQ(readBytes(file), "Hello") << bad;
    }
    EXPECT_EQ(uac->SaveFileB64(Bstr("SGk==\r\n"), text(file)), S_OK); // padding and a line break end it
    EXPECT_EQ(readBytes(file), "Hi");
    ASSERT_EQ(uac->SaveFileB64(Bstr("SGVsbG8="), text(file)), S_OK);
    // Empty text is accepted and leaves an empty file.
    EXPECT_EQ(uac->SaveFileB64(Bstr(""), text(file)), S_OK);
    EXPECT_EQ(readBytes(file), "");

    // With mode 0 each character becomes one byte, so U+00FF is written as 0xFF. A character above
    // U+00FF has no single byte: S_FALSE and the file is kept. Mode 1 writes UTF-8 after a mark.
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("a\xC3\xBF")), 0), S_OK);
    EXPECT_EQ(readBytes(file), "a\xFF");
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("\xEA\xB0\x80")), 0), S_FALSE);
    EXPECT_EQ(readBytes(file), "a\xFF");
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("\xEA\xB0\x80")), 1), S_OK);
    EXPECT_EQ(readBytes(file), kBom + "\xEA\xB0\x80");

    EXPECT_EQ(uac->WriteTextFile(text(file), Bstr("line\r\n")), S_OK);
    Bstr read;
    EXPECT_EQ(uac->readFileAtOnce(text(file), read.out()), S_OK);
    EXPECT_EQ(read.text(), "line\r\n");
    // A missing file gives S_FALSE and empties the output, which held "line\r\n" from the read
    // before.
    EXPECT_EQ(uac->readFileAtOnce(text(dir / "none"), read.out()), S_FALSE);
    EXPECT_EQ(read.text(), "");
    // The missing parent folder is not made, so the write fails.
    EXPECT_EQ(uac->WriteTextFile(text(dir / "none" / "f.txt"), Bstr("x")), S_FALSE);
}

// ChangeSubject replaces what follows "Subject:" on that field's own line, not on
// "X-Real-Subject:". The leading space of " new" is the caller's, and the rewritten file gains a
// mark.
TEST_F(UacHostTest, SubjectIsRewritten) {
    const fs::path eml = dir / "store" / "m.eml";
    writeBytes(eml, "X-Real-Subject: old\r\nSubject: old\r\n\r\nbody");
    EXPECT_EQ(uac->ChangeSubject(text(eml), Bstr(" new")), S_OK);
    EXPECT_EQ(readBytes(eml), kBom + "X-Real-Subject: old\r\nSubject: new\r\n\r\nbody");
    writeBytes(eml, "From: a\r\n\r\nbody");
    EXPECT_EQ(uac->ChangeSubject(text(eml), Bstr("x")), S_FALSE);
}

// FileDlg asks the host site for the dialog. Without a site it answers S_FALSE, as if cancelled,
// and leaves both outputs untouched.
TEST_F(UacHostTest, SaveAsDialogBelongsToTheHost) {
    Bstr title(QString("untouched"));
    Bstr chosen(QString("untouched"));
    EXPECT_EQ(
        uac->FileDlg(Bstr("m.eml"), Bstr("Mail|*.eml"), Bstr("Save"), Bstr("/home/me"), &title.p, &chosen.p),
        S_FALSE); // no host interface: as cancelled
    EXPECT_EQ(title.text(), "untouched");

    useSite();
    // With a site that does not confirm, the four inputs reach the site in order, the answer is
    // still S_FALSE, and the outputs stay untouched.
    EXPECT_EQ(
        uac->FileDlg(Bstr("m.eml"), Bstr("Mail|*.eml"), Bstr("Save"), Bstr("/home/me"), &title.p, &chosen.p),
        S_FALSE);
    EXPECT_EQ(site.saveAsAsked, (QStringList{"m.eml", "Mail|*.eml", "Save", "/home/me"}));
    EXPECT_EQ(chosen.text(), "untouched");
    site.confirmSaveAs = true;
    // Once the site confirms, the title output gets the file name and the other output the full
    // path.
    EXPECT_EQ(uac->FileDlg(Bstr("m.eml"), Bstr(""), Bstr(""), Bstr(""), title.out(), chosen.out()), S_OK);
    EXPECT_EQ(title.text(), "chosen.eml");
    EXPECT_EQ(chosen.text(), "/home/me/chosen.eml");
}

} // namespace
