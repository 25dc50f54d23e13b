// Signing the player in once the online service client is connected: a
// module (update pass 1) that, when the user is connected (state 9), signs
// in the way the settings ask. Without ZANVIL_SIGNIN (or with "flow") the login flow signs the player in
// through its screens once the service is connected; ZANVIL_SIGNIN "none" signs
// nobody in; "guest" signs in as the guest of device ZANVIL_SIGNIN_DEVICE
// (a decimal number, 1 by default), "email" with ZANVIL_SIGNIN_EMAIL and the
// password in ZANVIL_SIGNIN_PASSWORD (no account or password is built in;
// the password is wiped from the environment once read); these two answer
// the sign-in's questions without screens, for tests. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_SIGNIN_LINK_H_
#define ZANVIL_BOOT_STARTUP_SIGNIN_LINK_H_

// Registers the module; call before the modules start.
void InstallSignInLink();
// Unregisters it; call after the modules stopped.
void RemoveSignInLink();
// One summary line: who was signed in, or why nobody was.
void PrintSignInSummary();

#endif  // ZANVIL_BOOT_STARTUP_SIGNIN_LINK_H_
