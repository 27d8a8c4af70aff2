// The status codes (`dtlcd`) of the whole server, one table per family.
//
// Every operation returns an int (0 success, -1 failure, 1 orderly end where
// said) and writes one of these 16-bit codes through its last argument, which
// it sets to 0 first. A code reaches a client only inside an error reply.
#ifndef SERVER_CORE_STATUS_H_
#define SERVER_CORE_STATUS_H_

#include <cstdint>

using Status = uint16_t;

// Network server core: frames, sessions, listener.
constexpr Status kStatusNoMemory = 0x8101;
constexpr Status kStatusWsaStartup = 0x8102;
constexpr Status kStatusWsaVersion = 0x8103;
constexpr Status kStatusSocket = 0x8104;
constexpr Status kStatusBind = 0x8105;
constexpr Status kStatusListen = 0x8106;
constexpr Status kStatusCloseListener = 0x8107;
constexpr Status kStatusWsaCleanup = 0x8108;
constexpr Status kStatusAccept = 0x8109;
constexpr Status kStatusRecv = 0x8110;
constexpr Status kStatusSend = 0x8111;
constexpr Status kStatusEmptyRequest = 0x8112;
constexpr Status kStatusUnroutedTelid = 0x8113;
constexpr Status kStatusThreadStart = 0x8114;
constexpr Status kStatusNonBlocking = 0x8115;
constexpr Status kStatusServerMutexWait = 0x8116;
constexpr Status kStatusServerStopping = 0x8118;
constexpr Status kStatusIdleOrLost = 0x8119;
constexpr Status kStatusTooManySessions = 0x8120;

// Mutex waits.
constexpr Status kStatusMutexTimeout = 0xC001;
constexpr Status kStatusMutexFailed = 0xC002;

// Client services.
constexpr Status kStatusEmptyRequest21 = 0x2101;
constexpr Status kStatusUnknownService21 = 0x2102;
constexpr Status kStatusReplyAlloc21 = 0x2103;
constexpr Status kStatusTooManyUsers = 0x2104;
constexpr Status kStatusEmptyRequest71 = 0x7101;
constexpr Status kStatusUnknownService71 = 0x7102;
constexpr Status kStatusReplyAlloc71 = 0x7103;
constexpr Status kStatusTooManyTables = 0x7104;
constexpr Status kStatusTooManyColumns = 0x7105;
constexpr Status kStatusTooManyRelationObjects = 0x7106;
constexpr Status kStatusTooManyViews = 0x7108;
constexpr Status kStatusTooManySelectColumns = 0x710A;
constexpr Status kStatusLevelTooLow = 0x710E;

// Definition store, lock manager and section-file engine.
constexpr Status kStatusIfmNoMemory = 0x9001;
constexpr Status kStatusListTooLong = 0x9002;
constexpr Status kStatusCopyClose = 0x9003;
constexpr Status kStatusCopyCreate = 0x9004;
constexpr Status kStatusCopyRead = 0x9005;
constexpr Status kStatusCopyWrite = 0x9006;
constexpr Status kStatusLockConflict = 0x9007;
constexpr Status kStatusItemNotInList = 0x9008;
constexpr Status kStatusExportTooLong = 0x9009;
constexpr Status kStatusSlotAlloc = 0x900A;
constexpr Status kStatusSlotFree = 0x900B;
constexpr Status kStatusSlotSet = 0x900C;
constexpr Status kStatusNoContext = 0x900D;
constexpr Status kStatusMutexCreate = 0x900E;
constexpr Status kStatusMutexClose = 0x900F;
constexpr Status kStatusMutexRelease = 0x9010;
constexpr Status kStatusUnknownHandle = 0x9011;
constexpr Status kStatusNoTempName = 0x9012;
constexpr Status kStatusDataSourceFull = 0x9013;
constexpr Status kStatusCopyDiskFull = 0x9016;
constexpr Status kStatusOpenForRead = 0x9017;
constexpr Status kStatusSectionNotFound = 0x9018;
constexpr Status kStatusKeyNotFound = 0x9019;
constexpr Status kStatusWorkCopyRead = 0x901A;
constexpr Status kStatusRemoveLive = 0x901B;
constexpr Status kStatusRenameStaging = 0x901C;
constexpr Status kStatusCloseFailed = 0x901D;
constexpr Status kStatusDiskFull = 0x901E;
constexpr Status kStatusCreateTemp = 0x901F;
constexpr Status kStatusReadError = 0x9020;
constexpr Status kStatusRenameTemp = 0x9021;
constexpr Status kStatusWriteError = 0x9022;
constexpr Status kStatusStagingClose = 0x9023;
constexpr Status kStatusStagingDiskFull = 0x9024;
constexpr Status kStatusStagingCreate = 0x9025;
constexpr Status kStatusStagingWrite = 0x9026;

// User records.
constexpr Status kStatusUserRecord = 0x100B;

// Registry settings.
constexpr Status kStatusSettingRequired = 0xF002;
constexpr Status kStatusSettingNumber = 0xF003;
constexpr Status kStatusValueMissing = 0xF005;
constexpr Status kStatusWriteRefused = 0xF006;
constexpr Status kStatusPubSaveWrite = 0xF007;
constexpr Status kStatusBadPort = 0xF031;
// Start check: SRVADDR (or --bind) is not a dotted IPv4 address.
constexpr Status kStatusBadAddress = 0xF034;
constexpr Status kStatusNoPubPath = 0xF032;
constexpr Status kStatusPubPathMissing = 0xF033;
constexpr Status kStatusZirureCreate = 0xF051;
constexpr Status kStatusKeyOpen = 0xF100;
constexpr Status kStatusValueRead = 0xF101;
constexpr Status kStatusValueWrite = 0xF102;
constexpr Status kStatusEmptyText = 0xF103;

#endif  // SERVER_CORE_STATUS_H_
