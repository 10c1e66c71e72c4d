// email_check.h: the e-mail second check of an account without a board. The relay keeps only a
// random e-mail id that this device signs for; the address goes to the mail store, which sends
// and checks 8-digit codes. The operations themselves are Core members (email_check.cpp); these
// are the answer readings they share.
#pragma once

#include <string>

#include "core/http/http.h"

namespace halyx {

// The text a failed "/v1/email/send" answer shows: the statuses the mail store gives a meaning
// ("That email id is not in the mail store yet.", "The mail store has the address, but sending
// is not configured yet.", "Too many codes. Wait and try again.") or "Email store: <reason>".
std::string sendCodeFailureText(const HttpResponse& response);

// The same for "/v1/email/verify": "That code does not match.", "Too many tries. Wait and try
// again." or "Email store: <reason>".
std::string verifyCodeFailureText(const HttpResponse& response);

// How the relay answered an e-mail record.
enum class EmailIdAnswer { Accepted, Taken, Refused, Failed };
EmailIdAnswer classifyEmailIdAnswer(const HttpResponse& response);

}  // namespace halyx
