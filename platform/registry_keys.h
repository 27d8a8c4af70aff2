// The registry keys of the system, each spelt once, for the server, the
// configuration library and the clients. Paths are relative to the hive
// root named beside each.
#ifndef PLATFORM_REGISTRY_KEYS_H_
#define PLATFORM_REGISTRY_KEYS_H_

namespace platform {

#define PLATFORM_REG_CLIENT_BASE "Software\\Tavik\\VandroSE\\Client"

// HKEY_CURRENT_USER: the base of the settings of both sides, and its keys.
inline constexpr char kRegClientBase[] = PLATFORM_REG_CLIENT_BASE;
// Shared by both sides: SRVPORT (and the server's SRVADDR).
inline constexpr char kRegCommonKey[] = PLATFORM_REG_CLIENT_BASE "\\Common";
// The client side (HOST, PRV_PATH, TMP_PATH, ...).
inline constexpr char kRegClientSideKey[] = PLATFORM_REG_CLIENT_BASE "\\Client";
// The server side (PUB_PATH, PUBSAVE, TBL_LEVEL, ...).
inline constexpr char kRegServerSideKey[] = PLATFORM_REG_CLIENT_BASE "\\Server";
// The user records, one subkey USER_ID_000 ... USER_ID_255 each.
inline constexpr char kRegUsersKey[] = PLATFORM_REG_CLIENT_BASE "\\Server\\User";
// The splash screen's switch (the default value).
inline constexpr char kRegStartupKey[] = PLATFORM_REG_CLIENT_BASE "\\Startup";

#undef PLATFORM_REG_CLIENT_BASE

// HKEY_CURRENT_USER: the client application's own key.
inline constexpr char kRegClientAppKey[] = "Software\\Tavik\\Lumora\\3.0";

// HKEY_LOCAL_MACHINE: the installation, value AppPath its folder.
inline constexpr char kRegInstallKey[] = "Software\\Tavik\\Vandro SE Server\\1.0.0.0";

}  // namespace platform

#endif  // PLATFORM_REGISTRY_KEYS_H_
