// terms_text.h: the terms a person agrees to before using Halyx DM on a computer (version 1).
#pragma once

namespace halyx {

// Drawn unwrapped at the top of the terms box, before the paragraphs.
inline constexpr const char* kTermsTitle = "Halyx DM terms";

// drawTermsText walks this array with a range-for, so a paragraph can be added or removed with no
// count to update; each is printed through "%s" with spacing before it, so a percent sign in the
// text shows as is.
inline constexpr const char* kTermsParagraphs[] = {
    "Private messages are encrypted on your computer. The relay carries those locked messages and "
    "cannot read them. The halyx key is a random key created on that computer. It is separate "
    "from your PIN. It is never sent to the relay, the mail app, or an email.",
    "The PIN locks the halyx key on that computer. If you sign up without a board, an email code "
    "proves you can read that inbox. The address is stored only in the mail app. The relay keeps "
    "an id for it.",
    "There is no PIN reset, by email or any other way. If you forget the PIN, nobody can open the "
    "halyx, including the people who run Halyx DM. You can start over with a new username. The "
    "old messages stay locked in the old halyx file.",
    "Usernames are unique. Public forums are readable by everyone, including the relay. Do not "
    "put secrets in a post. Anyone can report a post. The owner and moderators can delete posts "
    "and ban an account from posting. A ban does not hand anyone the halyx key.",
    "You are responsible for what you send and post. Do not use Halyx DM to break the law or to "
    "harass people. The app is provided as it is. These terms are version 1. A newer version is "
    "shown again before you continue.",
};

}  // namespace halyx
