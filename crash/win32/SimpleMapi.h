// Simple MAPI's wide structures, which MinGW's <mapi.h> lacks, and the
// signatures of the two send functions, for the mail assistant and for the
// fake mail program its tests register.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mapi.h>

namespace tavi::crash {

struct TMapiFileDescW {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  PWSTR lpszPathName;
  PWSTR lpszFileName;
  void* lpFileType;
};
struct TMapiRecipDescW {
  ULONG ulReserved;
  ULONG ulRecipClass;
  PWSTR lpszName;
  PWSTR lpszAddress;
  ULONG ulEIDSize;
  void* lpEntryID;
};
struct TMapiMessageW {
  ULONG ulReserved;
  PWSTR lpszSubject;
  PWSTR lpszNoteText;
  PWSTR lpszMessageType;
  PWSTR lpszDateReceived;
  PWSTR lpszConversationID;
  FLAGS flFlags;
  TMapiRecipDescW* lpOriginator;
  ULONG nRecipCount;
  TMapiRecipDescW* lpRecips;
  ULONG nFileCount;
  TMapiFileDescW* lpFiles;
};

using SendMailWFn = ULONG(WINAPI*)(LHANDLE, ULONG_PTR, TMapiMessageW*, FLAGS, ULONG);
using SendMailFn = ULONG(WINAPI*)(LHANDLE, ULONG_PTR, MapiMessage*, FLAGS, ULONG);

}  // namespace tavi::crash
