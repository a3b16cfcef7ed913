#pragma once
// Text that goes into XML or HTML as character data or an attribute value:
// the characters that would end or change the markup become character
// references, so outside text can never become markup.

#include <string>

std::string MarkupText(const std::string& text);
