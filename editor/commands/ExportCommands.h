#pragma once
// File > Export, Print and Printer Setup. The main window's one printer lives as long as the window
// and keeps the page set-up between prints.
class QPrinter;

namespace vell {

class TFormMain;

// The printer of main, made on first use: the system's default printer, else a PDF file.
QPrinter& MainPrinter(TFormMain& main);

} // namespace vell
