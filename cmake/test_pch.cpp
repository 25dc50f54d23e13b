// The program that precompiles GoogleTest and GoogleMock for every test
// program (zanvil_test_pch() in Zanvil.cmake); it holds no tests itself.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
