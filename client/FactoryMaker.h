#pragma once
// Turns the name of a command element into the task that carries it out.

#include "client/Task.h"

#include <memory>
#include <string>

class CFactoryMaker {
public:
    CFactoryMaker();
    ~CFactoryMaker();
    CFactoryMaker(const CFactoryMaker&) = delete;
    CFactoryMaker& operator=(const CFactoryMaker&) = delete;

    // A new task for the element name (matched with regard to case), or
    // none for a name that is no command.
    std::unique_ptr<CTask> MakeInstance(const std::string& name);
};
