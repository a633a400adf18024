#pragma once
// Outside text (a port name from COM.ini, say) put into a message: bytes that would not show, or would
// cut the message short where it is passed on as a C string (a NUL), appear as \xNN.
#include <string>

std::string VisibleText(const std::string& text);
