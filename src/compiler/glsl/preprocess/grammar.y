// The grammar of preprocessor lines. The actions are in parser.cpp.
// Most rules reduce without a look-ahead, so a directive takes effect before the next line is scanned.

%define api.prefix {pp_yy}
%define api.pure full
%define api.token.prefix {PP_}
%define api.value.type {brelind::pp_parser_value}
%define parse.error verbose
%param {brelind::pp_parser& parser}
%expect 0

%code requires {
#include "compiler/glsl/preprocess/token.h"

namespace brelind {

class pp_parser;

struct pp_parser_value {
  pp_token token;
  pp_expression_value expression;
};

}  // namespace brelind

// Lets the stacks grow by copying.
#define PP_YYSTYPE_IS_TRIVIAL 1
}

%code {
#include "compiler/glsl/preprocess/parser.h"

using namespace brelind;

static int pp_yylex(pp_parser_value* value, pp_parser& parser) {
  value->token = parser.next_token();
  return value->token.type;
}

static void pp_yyerror(pp_parser& parser, const char* message) {
  parser.run.error(parser.last_location(), "%s", message);
}
}

// Syntax errors list the expected tokens in this order.
%token <token> DEFINED ELIF_EXPANDED HASH_TOKEN DEFINE_TOKEN FUNC_IDENTIFIER OBJ_IDENTIFIER ELIF ELSE ENDIF ERROR_TOKEN
%token <token> IF IFDEF IFNDEF LINE PRAGMA UNDEF VERSION_TOKEN GARBAGE IDENTIFIER IF_EXPANDED INTEGER INTEGER_STRING
%token <token> LINE_EXPANDED NEWLINE OTHER PLACEHOLDER SPACE PLUS_PLUS MINUS_MINUS PATH INCLUDE PASTE
%token <token> OR AND '|' '^' '&' EQUAL NOT_EQUAL '<' '>' LESS_OR_EQUAL GREATER_OR_EQUAL LEFT_SHIFT RIGHT_SHIFT
%token <token> '+' '-' '*' '/' '%' UNARY '(' ')' '!' '~' ',' '[' ']' '{' '}' '.' ';' '='

%left OR
%left AND
%left '|'
%left '^'
%left '&'
%left EQUAL NOT_EQUAL
%left '<' '>' LESS_OR_EQUAL GREATER_OR_EQUAL
%left LEFT_SHIFT RIGHT_SHIFT
%left '+' '-'
%left '*' '/' '%'
%precedence UNARY

%type <token> preprocessing_token operator
%type <expression> expression integer_constant

%%

input: %empty | input line ;

line: control_line | SPACE control_line | text_line | expanded_line ;

text_line
  : NEWLINE { parser.write("\n"); }
  | pp_tokens NEWLINE { parser.text_line(); }
  ;

expanded_line
  : IF_EXPANDED expression NEWLINE { parser.if_value($1.location, $2); }
  | ELIF_EXPANDED expression NEWLINE { parser.elif_value($1.location, $2); }
  | LINE_EXPANDED integer_constant NEWLINE { parser.line($2.value, {}, {}); }
  | LINE_EXPANDED integer_constant integer_constant NEWLINE { parser.line($2.value, $3.value, {}); }
  | LINE_EXPANDED integer_constant PATH NEWLINE { parser.line($2.value, {}, $3.text); }
  ;

control_line
  : control_line_success { parser.write("\n"); }
  | control_line_error
  | HASH_TOKEN LINE pp_tokens NEWLINE { parser.line_operands(); }
  ;

control_line_success
  : HASH_TOKEN DEFINE_TOKEN define
  | HASH_TOKEN UNDEF IDENTIFIER NEWLINE { parser.undefine($1.location, $3.text); }
  | HASH_TOKEN INCLUDE NEWLINE { parser.include($1.location, $2.text); }
  | HASH_TOKEN IF optional_tokens NEWLINE { parser.if_operand($1.location); }
  | HASH_TOKEN IFDEF IDENTIFIER optional_tokens NEWLINE { parser.ifdef($1.location, $3.text, true); }
  | HASH_TOKEN IFNDEF IDENTIFIER optional_tokens NEWLINE { parser.ifdef($1.location, $3.text, false); }
  | HASH_TOKEN ELIF optional_tokens NEWLINE { parser.elif_operand($1.location); }
  | HASH_TOKEN ELSE { parser.scanner.suspend_skipping(); } NEWLINE { parser.else_directive($1.location); }
  | HASH_TOKEN ENDIF { parser.endif($1.location); } NEWLINE
  | HASH_TOKEN VERSION_TOKEN INTEGER_STRING NEWLINE { parser.version($1.location, $3, {}); }
  | HASH_TOKEN VERSION_TOKEN INTEGER_STRING IDENTIFIER NEWLINE { parser.version($1.location, $3, $4.text); }
  | HASH_TOKEN NEWLINE { parser.resolve_implicit_version(); }
  | HASH_TOKEN PRAGMA NEWLINE { parser.write("#"); parser.write($2.text); }
  ;

control_line_error
  : HASH_TOKEN ERROR_TOKEN NEWLINE { parser.run.error($1.location, "#%s", std::string($2.text).c_str()); }
  | HASH_TOKEN DEFINE_TOKEN NEWLINE { parser.run.error($1.location, "#define without macro name"); }
  | HASH_TOKEN GARBAGE pp_tokens NEWLINE { parser.illegal_directive($1.location); }
  ;

define
  : OBJ_IDENTIFIER optional_tokens NEWLINE { parser.define($1, false); }
  | FUNC_IDENTIFIER '(' ')' optional_tokens NEWLINE { parser.define($1, true); }
  | FUNC_IDENTIFIER '(' identifier_list ')' optional_tokens NEWLINE { parser.define($1, true); }
  ;

identifier_list
  : IDENTIFIER { parser.add_parameter($1.text); }
  | identifier_list ',' IDENTIFIER { parser.add_parameter($3.text); }
  ;

integer_constant
  : INTEGER_STRING { $$ = pp_integer_value($1); }
  | INTEGER { $$ = pp_integer_value($1); }
  ;

expression
  : integer_constant
  | IDENTIFIER { $$ = {0, $1.text}; }
  | expression OR expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression AND expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '|' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '^' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '&' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression EQUAL expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression NOT_EQUAL expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '<' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '>' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression LESS_OR_EQUAL expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression GREATER_OR_EQUAL expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression LEFT_SHIFT expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression RIGHT_SHIFT expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '+' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '-' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '*' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '/' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | expression '%' expression { $$ = pp_apply_binary(parser.run, $2, $1, $3); }
  | '!' expression %prec UNARY { $$ = pp_apply_unary($1.type, $2); }
  | '~' expression %prec UNARY { $$ = pp_apply_unary($1.type, $2); }
  | '-' expression %prec UNARY { $$ = pp_apply_unary($1.type, $2); }
  | '+' expression %prec UNARY { $$ = pp_apply_unary($1.type, $2); }
  | '(' expression ')' { $$ = $2; }
  ;

optional_tokens: %empty | pp_tokens ;

pp_tokens
  : preprocessing_token { parser.scanner.keep_spaces(); parser.add_token($1); }
  | pp_tokens preprocessing_token { parser.add_token($2); }
  ;

preprocessing_token: IDENTIFIER | INTEGER_STRING | PATH | operator | DEFINED | OTHER | SPACE ;

operator
  : '[' | ']' | '(' | ')' | '{' | '}' | '.' | '&' | '*' | '+' | '-' | '~' | '!' | '/' | '%' | '<' | '>' | '^' | '|'
  | ';' | ',' | '=' | LEFT_SHIFT | RIGHT_SHIFT | LESS_OR_EQUAL | GREATER_OR_EQUAL | EQUAL | NOT_EQUAL | AND | OR
  | PASTE | PLUS_PLUS | MINUS_MINUS
  ;
