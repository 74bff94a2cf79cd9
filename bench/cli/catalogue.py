#!/usr/bin/python3
# Writes a catalogue file of one group with ENDPOINTS endpoints posting to URL: each with one
# header and 52 elements, one of them the array "lineas" (concepto, valor): 53 items an endpoint.
#   catalogue.py ENDPOINTS URL > FILE
import json
import sys

count, url = int(sys.argv[1]), sys.argv[2]


def item(n, name, kind, value, parent=None):
    return {"from": None, "item": n, "name": name, "parent": parent, "type": kind, "value": value}


def endpoint(code):
    elements = [item(n, "campo_%d" % n, "S", "valor %d del endpoint %d" % (n, code)) for n in range(1, 50)]
    elements += [item(50, "lineas", "A", None), item(51, "concepto", "S", None, 50),
                 item(52, "valor", "S", None, 50)]
    return {"auth": "N", "bodyFormat": "J", "code": code, "description": "Endpoint %d" % code,
            "elements": elements,
            "headers": [{"from": None, "item": 100, "name": "X-App", "type": "S", "value": "kvelorim"}],
            "method": "P", "name": "endpoint_%d" % code, "resource": "echo/json", "tls": None,
            "tokenFrom": None, "url": url}


json.dump({"company": 1, "format": "kvelorim-catalogue", "version": 1,
           "groups": [{"active": "S", "code": 1, "description": "Carga", "name": "Carga",
                       "endpoints": [endpoint(c) for c in range(1, count + 1)]}]},
          sys.stdout, indent=1)
