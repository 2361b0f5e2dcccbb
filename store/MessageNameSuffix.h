#pragma once

#include <QByteArrayView>

// The names the writer gives the messages of one title: "<base>.eml", then
// "<base>(0).eml", "<base>(1).eml", ... (see FirstFreeSuffix).
namespace MessageNameSuffix {

// What follows a title's base in a message's file name: kPlain for ".eml",
// n for "(n).eml" with n as the writer writes it, kOther for anything else.
constexpr int kPlain = -1;
constexpr int kOther = -2;
int AfterBase(QByteArrayView rest);

// The number a suffix's digits give as the writer writes them (plain decimal
// digits, no sign, blank or leading zero), or -1 for any other text.
int Number(QByteArrayView digits);

} // namespace MessageNameSuffix
