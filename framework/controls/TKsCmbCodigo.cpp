/*
 * Builds a plain combo box whose code list starts empty.
 */
#include "framework/controls/TKsCmbCodigo.h"

TKsCmbCodigo::TKsCmbCodigo(QWidget* parent) : QComboBox(parent) {}
