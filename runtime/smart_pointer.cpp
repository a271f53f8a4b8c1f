/*
 * The failure path for a null Smart_pointer dereference: it logs, then terminates.
 */
#include "runtime/smart_pointer.h"

#include <exception>
#include <iostream>

void SmartPtrAssertion()
{
    std::clog << "SMART POINTER ASSERTION!" << std::endl;
    std::terminate();
}
