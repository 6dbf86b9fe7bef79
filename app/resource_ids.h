#pragma once

// Numbers of the dialogs, controls, strings and icon. The controls' object names are these
// constants' names, so tests and style sheets find them by the same words as the code.

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_ZORVANE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_SHP_PATH = 1000;
inline constexpr int IDC_SHP_BROWSE = 1001;
inline constexpr int IDC_FIELDS = 1002;
inline constexpr int IDC_USE_LABEL = 1003;
inline constexpr int IDC_KML_PATH = 1004;
inline constexpr int IDC_KML_BROWSE = 1005;

// The About command; its low four bits are free for the window system's own use.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// The text of the About command.
inline constexpr const char* kTextAboutBox = "Zorvane 정보(&A)...";
